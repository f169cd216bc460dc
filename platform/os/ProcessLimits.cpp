// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/os/ProcessLimits.h"

#include <csignal>
#include <sys/resource.h>

// Lifts the soft descriptor limit to the most an unprivileged process may have, then ignores
// SIGPIPE process-wide; failures go unreported.
void PrepareProcessLimits()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    std::signal(SIGPIPE, SIG_IGN);
}
