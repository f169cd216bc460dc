// What the benchmarks read of a running server from /proc, and how they open
// many connections to it without outrunning its listener.
#pragma once

#include "bench/LineClient.h"

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// A value of /proc/PID/status in its own unit (kB for VmRSS); -1 when absent.
long StatusValue(pid_t pid, const std::string& key);

// The number of open descriptors of pid; -1 when it cannot be read.
int OpenDescriptors(pid_t pid);

// Opens up to count connections within budget, each answered by a thread of
// the server; stops at the first that cannot be made.
std::vector<LineClient> Connect(pid_t server, int port, int count, std::chrono::steady_clock::duration budget);

// The machine's load average over the last minute, as printed.
std::string LoadAverage();

// Raises this process's soft limit of open files to the hard limit.
void RaiseOpenFileLimit();
