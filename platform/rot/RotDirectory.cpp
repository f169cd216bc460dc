// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/rot/RotDirectory.h"

#include "platform/text/SystemErrorText.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

std::string RotDirectoryPath()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute runtime directory counts; a relative one would depend
    // on the working directory.
    if (runtime && runtime[0] == '/')
        return std::string(runtime) + "/larkspan-rot";
    return "/tmp/larkspan-rot-" + std::to_string(::geteuid());
}

HRESULT CheckRotDirectory(const std::string& path, bool create)
{
    if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return HRESULT_FROM_ERRNO(errno);
    struct stat st {};
    // lstat: a symbolic link is refused, whoever it points to.
    if (::lstat(path.c_str(), &st) != 0)
        return HRESULT_FROM_ERRNO(errno);
    if (!S_ISDIR(st.st_mode))
        return HRESULT_FROM_ERRNO(ENOTDIR);
    if (st.st_uid != ::geteuid())
        return ResultWithText("The running object table " + path + " belongs to another user.");
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return ResultWithText("The running object table " + path + " can be written by other users.");
    return S_OK;
}
