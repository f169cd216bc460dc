// SPDX-License-Identifier: GPL-2.0-or-later
// Exit statuses that the server and larkspan-graph share, so that a script
// reads them alike.
#pragma once

// The command line cannot be used (an unknown option, a missing value).
inline constexpr int kExitUsage = 2;
