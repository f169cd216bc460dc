// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/os/ExecutablePath.h"

#include <climits>
#include <unistd.h>

// Cuts the link's target after its last slash; a result that fills the buffer may be truncated and
// so gives an empty string.
std::string ExecutableDirectory()
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer)
        return {};
    std::string path(buffer, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/') + 1);
}
