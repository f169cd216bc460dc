// SPDX-License-Identifier: GPL-2.0-or-later
// Test entry: an offscreen toolkit, the graph engine and the hand-over are
// ready before any test runs, as they are in the program. Listing the tests
// (ctest's discovery) starts none of them, so that it stays cheap under the
// sanitizers. What a test starts is ended with it (Leftovers.h); every
// process started here carries LARKSPAN_TEST, the tests this program runs,
// so that scripts/leftovers.sh can name the test of a process left behind.
#include "platform/com/DirectShow.h"
#include "platform/filtergraph/FilterGraph.h"
#include "platform/os/MainThread.h"
#include "platform/os/ProcessLimits.h"
#include "tests/support/Leftovers.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include <sys/resource.h>

namespace {

// With LARKSPAN_TEST_CPU_LOG set, a line "SECONDS FILTER" is added to that
// file at the end: the CPU seconds (user and system) of this program and
// of the children it waited for, to see which tests keep the cores busy.
void LogCpuSeconds(const std::string& filter)
{
    const char* path = std::getenv("LARKSPAN_TEST_CPU_LOG");
    if (!path || !*path)
        return;
    double seconds = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        ::getrusage(who, &usage);
        seconds += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    if (FILE* log = std::fopen(path, "a")) {
        std::fprintf(log, "%.2f %s\n", seconds, filter.c_str());
        std::fclose(log);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    // Before any thread: the environment and the group are set once, here.
    larkspan::test::LeadOwnProcessGroup();
    larkspan::test::AdoptOrphans();
    // Run by hand in a pipeline, the group holds the pipeline's other programs.
    const std::set<pid_t> atStart = larkspan::test::ProcessesOfThisTest();
    setenv("LARKSPAN_TEST", GTEST_FLAG_GET(filter).c_str(), 1);
    ::testing::UnitTest::GetInstance()->listeners().Append(new larkspan::test::LeftoverProcesses);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    PrepareProcessLimits();
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    CoInitialize();
    MainThread::Install();
    const int result = RUN_ALL_TESTS();
    std::set<pid_t> left = larkspan::test::ProcessesOfThisTest();
    std::erase_if(left, [&](pid_t pid) { return atStart.contains(pid); });
    larkspan::test::EndProcesses(left, "the test program");
    CoUninitialize();
    LogCpuSeconds(GTEST_FLAG_GET(filter));
    return result;
}
