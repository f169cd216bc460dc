// SPDX-License-Identifier: GPL-2.0-or-later
// What a test started and left running is ended with the test. The test
// program is the subreaper of everything it starts, so a process orphaned
// by its parent's end, in whatever group or session, is still its
// descendant and found.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <sys/types.h>

namespace larkspan::test {

// The descendants of this program.
std::set<pid_t> ProcessesOfThisTest();

// At each test's end, ends (SIGTERM, then SIGKILL after a second) the
// processes that were not there at its start, naming each on stderr, and
// reaps those that are its children. /proc is read at each test's end and
// at the start of a suite's first test (after what the suite sets up for
// all its tests), not at every start: a thousand tests read it.
class LeftoverProcesses : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo& test) override;
    void OnTestEnd(const ::testing::TestInfo& test) override;

private:
    std::set<pid_t> before_;
    std::string suite_;
};

// Makes this program the leader of a process group of its own. Called once,
// before any thread starts.
void LeadOwnProcessGroup();

// Makes this program the subreaper of what it starts (prctl(2)); called
// once, before it starts anything.
void AdoptOrphans();

// Ends the processes PIDS, naming each as left by WHO.
void EndProcesses(const std::set<pid_t>& pids, const std::string& who);

}  // namespace larkspan::test
