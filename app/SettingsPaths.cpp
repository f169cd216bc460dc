// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/SettingsPaths.h"

#include "platform/text/IniFile.h"
#include "platform/text/SystemError.h"
#include "platform/text/TrimText.h"

#include <cerrno>

#include <filesystem>

namespace {
// The name made absolute, its directory part resolved as the kernel resolves
// it: tidying "lnk/../a.ini" as text would name another file than the kernel
// opens when lnk is a symbolic link. The file's own name stays, so an INI
// that is a link still finds its graph beside the link.
std::string AbsolutePath(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error)
        return path;
    const std::filesystem::path directory = std::filesystem::weakly_canonical(absolute.parent_path(), error);
    return error ? absolute.string() : (directory / absolute.filename()).string();
}

// The directory (with its trailing '/') of the file that `path` leads to
// when path is a symbolic link that resolves; empty otherwise.
std::string LinkTargetDirectory(const std::string& path)
{
    std::error_code error;
    if (!std::filesystem::is_symlink(path, error) || error)
        return {};
    const std::filesystem::path target = std::filesystem::canonical(path, error);
    if (error)
        return {};
    std::string directory = target.parent_path().string();
    if (!directory.ends_with('/'))
        directory += '/';
    return directory;
}
}  // namespace

std::string IniFilePath(const std::string& iniOption, const std::string& exeDir)
{
    return iniOption.empty() ? exeDir + "Larkspan.ini" : AbsolutePath(iniOption);
}

std::string GraphFilePath(const std::string& fileName, bool iniGiven, const std::string& iniFile,
                          const std::string& exeDir)
{
    std::string name = TrimText(fileName);
    if (name.empty())
        return name;
    // An INI named on the command line keeps its graph beside it: every
    // relative name is found from the INI's directory, so one installation
    // serves several INI files with graphs of their own.
    if (iniGiven) {
        if (name.front() != '/')
            name = iniFile.substr(0, iniFile.rfind('/') + 1) + name;
        return name;
    }
    // Larkspan.ini beside the program that is a link to the configuration
    // (as installed: /usr/lib/larkspan/Larkspan.ini to /etc/larkspan/) finds
    // its graph where the configuration is, as the service started with
    // --ini on that file does: one rule however the server is started.
    if (const std::string target = LinkTargetDirectory(iniFile); !target.empty()) {
        if (name.front() != '/')
            name = target + name;
        return name;
    }
    // A bare name lives beside the executable; a name with a directory part
    // stays as written, a relative one resolved against the working directory.
    if (name.find('/') == std::string::npos)
        name = exeDir + name;
    return name;
}

std::string IniReadErrorText(int error)
{
    if (error == EINVAL)
        return "not a regular file";
    if (error == EFBIG)
        return "larger than " + std::to_string(TIniFile::kMaxFileBytes / 1024 / 1024) + " MiB";
    return ErrnoText(error);
}
