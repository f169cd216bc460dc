// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// Raises the soft limit of open files to the hard limit, so that thousands of
// scheduler connections can be held; and makes a write to a closed socket a
// failed call (EPIPE) instead of a fatal SIGPIPE.
void PrepareProcessLimits();
