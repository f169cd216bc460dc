// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/recording/ContinuationFile.h"

#include "platform/os/UniqueFd.h"
#include "platform/text/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr int kNamesTried = 1000;
constexpr std::size_t kCommonNameMax = 255;

// Marks a continuation file with its first file's own name, so that a later
// server knows an empty one left behind as its own to take again.
constexpr const char* kContinuationOf = "user.larkspan.continuation-of";

std::size_t OwnNameStart(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

std::string DirectoryOf(const std::string& path)
{
    const std::size_t start = OwnNameStart(path);
    return start == 0 ? "." : path.substr(0, start);
}

std::string OwnName(const std::string& path) { return path.substr(OwnNameStart(path)); }

// Where the number goes: before the last extension of the file's own name.
std::size_t NumberAt(const std::string& first)
{
    const std::size_t nameStart = OwnNameStart(first);
    const std::size_t dot = first.rfind('.');
    // A leading dot names a hidden file; it is no extension.
    return dot == std::string::npos || dot <= nameStart ? first.size() : dot;
}

// Some entry beside name but made is a companion of name (a fragment of it).
bool AnyCompanion(const std::string& name, const std::string& made, const TContinuationShape& shape)
{
    if (!shape.isCompanion)
        return false;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(DirectoryOf(name).c_str()), ::closedir);
    if (!dir)
        return false;  // the file's own creation tells why
    const std::string own = OwnName(name);
    const std::string madeOwn = OwnName(made);
    while (const dirent* entry = ::readdir(dir.get()))
        if (entry->d_name != madeOwn && shape.isCompanion(own, entry->d_name))
            return true;
    return false;
}

// fd is an empty regular file marked as a continuation of first, and no
// live server holds it.
bool TakenBackEmpty(int fd, const std::string& first)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0)
        return false;
    const std::string want = OwnName(first);
    std::string mark(want.size() + 1, '\0');
    const ssize_t got = ::fgetxattr(fd, kContinuationOf, mark.data(), mark.size());
    return got >= 0 && static_cast<std::size_t>(got) == want.size() && mark.compare(0, want.size(), want) == 0;
}

}  // namespace

std::string ContinuationName(const std::string& first, int number)
{
    const std::size_t at = NumberAt(first);
    return first.substr(0, at) + "-" + std::to_string(number) + first.substr(at);
}

TFittedName FittedContinuationName(const std::string& first, int number, std::size_t nameMax, std::size_t room)
{
    const std::size_t nameStart = OwnNameStart(first);
    const std::size_t at = NumberAt(first);
    std::string inserted(1, '-');
    inserted += std::to_string(number);
    const std::string extension = first.substr(at);
    std::size_t stemEnd = at;
    const std::size_t fixed = inserted.size() + extension.size() + room;
    const std::size_t stemMax = nameMax > fixed ? nameMax - fixed : 0;
    bool shortened = false;
    if (stemEnd - nameStart > stemMax) {
        stemEnd = nameStart + stemMax;
        // Never half a character: back to the start of the one cut.
        while (stemEnd > nameStart && (static_cast<unsigned char>(first[stemEnd]) & 0xC0) == 0x80)
            --stemEnd;
        shortened = true;
    }
    return {first.substr(0, stemEnd) + inserted + extension, shortened};
}

std::size_t NameMaxBeside(const std::string& path)
{
    const long max = ::pathconf(DirectoryOf(path).c_str(), _PC_NAME_MAX);
    return max > 0 ? static_cast<std::size_t>(max) : kCommonNameMax;
}

std::optional<TReservedContinuation> ReserveContinuationFor(const std::string& first, int from,
                                                            const TContinuationShape& shape, std::string& error)
{
    const std::size_t nameMax = NameMaxBeside(first);
    const int start = std::max(from, 2);
    for (int number = start; number < start + kNamesTried; ++number) {
        const TFittedName fitted = FittedContinuationName(first, number, nameMax, shape.room);
        const std::string made = shape.firstFile ? shape.firstFile(fitted.name) : fitted.name;
        if (AnyCompanion(fitted.name, made, shape))
            continue;
        // Read-only: the lock needs a descriptor, and the writer's own open
        // is the file's one open for writing.
        UniqueFd fd(::open(made.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        bool reused = false;
        if (!fd) {
            if (errno != EEXIST) {
                error = ErrnoText(errno);
                return std::nullopt;
            }
            fd = UniqueFd(::open(made.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (!fd || !TakenBackEmpty(fd.Get(), first))
                continue;
            reused = true;
        } else {
            // Another server that found it empty first holds it now.
            if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
                continue;
            const std::string mark = OwnName(first);
            // Without the mark (a file system without user attributes) an
            // empty leftover is only never taken back.
            (void)::fsetxattr(fd.Get(), kContinuationOf, mark.data(), mark.size(), 0);
        }
        TReservedContinuation reserved;
        reserved.name = fitted.name;
        reserved.number = number;
        reserved.firstFile = made;
        reserved.shortened = fitted.shortened;
        reserved.reused = reused;
        reserved.held = std::move(fd);
        return reserved;
    }
    error = "the next " + std::to_string(kNamesTried) + " names are taken";
    return std::nullopt;
}

std::optional<std::string> ReserveContinuation(const std::string& first, int from, std::string& error)
{
    for (int number = std::max(from, 2); number < std::max(from, 2) + kNamesTried; ++number) {
        const std::string name = ContinuationName(first, number);
        const UniqueFd made(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (made)
            return name;
        if (errno != EEXIST) {
            error = ErrnoText(errno);
            return std::nullopt;
        }
    }
    error = "the next " + std::to_string(kNamesTried) + " names are taken";
    return std::nullopt;
}

bool HoldsMpegTs(const std::string& path)
{
    constexpr std::size_t kPacket = 188;
    constexpr std::size_t kLooked = 4;
    std::ifstream in(path, std::ios::binary);
    char head[kPacket * kLooked];
    in.read(head, sizeof head);
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got < kPacket)
        return false;
    for (std::size_t at = 0; at < got; at += kPacket)
        if (static_cast<unsigned char>(head[at]) != 0x47)
            return false;
    return true;
}
