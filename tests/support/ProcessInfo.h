// SPDX-License-Identifier: GPL-2.0-or-later
// What /proc tells of another process: its state and parent, a value of its
// status, its descriptors and what they name, its zombie children. Every
// reader answers "nothing" (0, -1, empty) once the process has gone.
#pragma once

#include <map>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace larkspan::test {

// A file of /proc as it is now; empty once the process has gone, also when
// it goes between the open and the read. Never throws.
std::string ProcFileText(const std::string& path);

struct ProcessStat {
    char state = 0;  // R, S, Z, ...; 0 once the process has gone
    pid_t parent = -1;
};
ProcessStat StatOf(pid_t pid);

// A value of /proc/PID/status in its own unit (kB for VmRSS); -1 when absent.
long StatusValue(pid_t pid, const std::string& key);

// The targets of pid's open descriptors by number ("socket:[123]",
// "/tmp/a.ts (deleted)", ...).
std::map<int, std::string> Descriptors(pid_t pid);
// The number of open descriptors of pid; -1 when it cannot be read.
int OpenDescriptors(pid_t pid);
// The inodes of pid's sockets, as /proc/PID/net/tcp names them.
std::set<std::string> SocketInodes(pid_t pid);
// The flags of pid's descriptor fd (O_CLOEXEC, ...); -1 when unknown.
long DescriptorFlags(pid_t pid, int fd);

// Children of parent that have ended and were never reaped.
std::vector<pid_t> ZombieChildren(pid_t parent);

// A thread of this process sleeps in a read from a pipe or FIFO.
bool SomeThreadWaitsInAPipeRead();

}  // namespace larkspan::test
