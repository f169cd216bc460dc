// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/os/ServiceManager.h"

#include <systemd/sd-daemon.h>

void NotifyServiceManager(const std::string& assignments)
{
    // NOTIFY_SOCKET stays set, as later messages need it; the units accept
    // messages from the main process only (NotifyAccess=main), not from a tuner.
    (void)sd_notify(0, assignments.c_str());
}

std::string StatusValue(const std::string& text)
{
    std::string value = text;
    for (char& c : value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return value;
}
