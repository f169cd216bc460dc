// SPDX-License-Identifier: GPL-2.0-or-later
// How a failed system call is worded, in every socket, file and process
// error: "CONTEXT: TEXT", where CONTEXT says who (the port, file or peer) and
// what failed, and TEXT is the system's text for the errno value. A value the
// system has no text for reads "Unknown error N", so the cause is never lost.
// (SystemErrorText is the same for result codes, which may carry an errno.)
#pragma once

#include <string>

// The system's text for errno value err, e.g. "Connection refused".
std::string ErrnoText(int err);

// context + ": " + ErrnoText(err).
std::string SystemError(const std::string& context, int err);
