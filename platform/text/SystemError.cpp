// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/text/SystemError.h"

#include <cstring>

std::string ErrnoText(int err)
{
    // GNU strerror_r: the text may be a static string rather than buffer.
    char buffer[256];
    return ::strerror_r(err, buffer, sizeof buffer);
}

std::string SystemError(const std::string& context, int err)
{
    return context + ": " + ErrnoText(err);
}
