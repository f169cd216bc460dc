// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/SmallDisk.h"

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace larkspan::test {

SmallDisk::SmallDisk(std::string path, const char* size) : path_(std::move(path))
{
    const std::string options = std::string("size=") + size;
    if (::mount("larkspan-full", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
        mounted_ = true;
    else
        error_ = std::strerror(errno);
}

SmallDisk::~SmallDisk()
{
    // A pipeline that was let go may still hold a file on it.
    if (mounted_ && ::umount(path_.c_str()) != 0)
        ::umount2(path_.c_str(), MNT_DETACH);
}

}  // namespace larkspan::test
