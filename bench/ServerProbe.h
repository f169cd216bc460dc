// SPDX-License-Identifier: GPL-2.0-or-later
// What the benchmarks read of a running server from /proc, and how they open
// many connections to it without outrunning its listener.
#pragma once

#include "bench/LineClient.h"
#include "tests/support/ProcessInfo.h"

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// The /proc readers are the tests' own (tests/support/ProcessInfo.h).
using larkspan::test::OpenDescriptors;
using larkspan::test::StatusValue;

// Opens up to count connections within budget, each answered by a thread of
// the server; stops at the first that cannot be made.
std::vector<LineClient> Connect(pid_t server, int port, int count, std::chrono::steady_clock::duration budget);

// The machine's load average over the last minute, as printed.
std::string LoadAverage();

// Raises this process's soft limit of open files to the hard limit.
void RaiseOpenFileLimit();
