// SPDX-License-Identifier: GPL-2.0-or-later
#include "tuning/TunerTimeout.h"

#include <atomic>

namespace {
// Holds the wait in an atomic that the test object swaps and later restores, so nested instances
// must end in reverse order.
std::atomic<int> g_wait{ExeTunerTimeout};
}

int ExeTunerWait()
{
    return g_wait.load();
}

TTunerTimeoutForTesting::TTunerTimeoutForTesting(int milliseconds) : previous_(g_wait.exchange(milliseconds)) {}

TTunerTimeoutForTesting::~TTunerTimeoutForTesting()
{
    g_wait.store(previous_);
}
