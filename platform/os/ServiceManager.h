// SPDX-License-Identifier: GPL-2.0-or-later
// Messages to the service manager that started the program (systemd's
// notification protocol: "READY=1", "STATUS=...", "STOPPING=1", one
// assignment per line). Without a manager (no NOTIFY_SOCKET) nothing is sent.
#pragma once

#include <string>

// Sends assignments, lines of NAME=value separated by LF. Never fails towards
// its caller: a manager that cannot be reached only misses the message.
void NotifyServiceManager(const std::string& assignments);

// text as one STATUS value: every control character, a line feed included,
// becomes '?', so that text from a peer cannot add an assignment of its own.
std::string StatusValue(const std::string& text);
