// SPDX-License-Identifier: GPL-2.0-or-later
// The hand-over to the main thread and the DebugLog.
#include "platform/log/DebugLog.h"
#include "platform/os/MainThread.h"
#include "tests/support/LogLines.h"
#include "tests/support/MainFixture.h"
#include "tests/support/TestKind.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace larkspan::test;

// Plays the main thread on the test's own thread while workers hand it actions through MainThread.
// A worker stays blocked in Call or Run until its action has run or been refused, so a test must
// process events before it joins; joining first would leave both sides waiting. DebugLog is called
// directly from many threads and needs no event processing. Shutdown closes the hand-over for the
// whole process, so the test that calls it installs it again.
TEST_KIND(HandOver, unit, threads);
TEST(HandOver, RunsOnTheMainThreadAndPassesResultsAndErrorsBack)
{
    int value = 0;
    std::exception_ptr error;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        // 42 comes back only if the action ran on the main thread; -1 would show that it ran on
        // the worker.
        value = MainThread::Call([] { return MainThread::IsMainThread() ? 42 : -1; });
        try {
            MainThread::Run([] { throw std::runtime_error("boom"); });
        } catch (...) {
            // Kept for the test's thread to examine: an exception that left the thread's function
            // would end the program.
            error = std::current_exception();
        }
        // Set last. value and error are plain variables, read only after join.
        finished = true;
    });
    ASSERT_TRUE(ProcessEventsUntil([&] { return finished.load(); }, std::chrono::seconds(10)));
    worker.join();
    EXPECT_EQ(value, 42);
    EXPECT_THROW(std::rethrow_exception(error), std::runtime_error);
}

TEST(HandOver, RunsActionsOneAtATimeInHandOverOrder)
{
    constexpr int kThreads = 4, kEach = 50;
    std::vector<std::pair<int, int>> order;  // (thread, sequence), main thread only
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Run returns only when its action is done, so one thread's numbers arrive in rising
            // order, while the threads may interleave freely.
            for (int i = 0; i < kEach; ++i)
                MainThread::Run([&, t, i] { order.emplace_back(t, i); });
            ++finished;
        });
    ASSERT_TRUE(ProcessEventsUntil([&] { return finished == kThreads; }, std::chrono::seconds(30)));
    for (auto& th : threads)
        th.join();
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kThreads * kEach));
    // next[t] is the number expected next from thread t: after (0,0), (1,0), (0,1) it holds 2 for
    // thread 0 and 1 for thread 1.
    std::vector<int> next(kThreads, 0);
    for (auto [t, i] : order)
        EXPECT_EQ(i, next[t]++) << "thread " << t;
}

TEST_KIND(DebugLogTest, unit, threads);
TEST(DebugLogTest, LinesFromManyThreadsStayWholeAndInOrder)
{
    // Taken before the threads start, so that NewLines covers all they add.
    const LogMark log;
    constexpr int kThreads = 8, kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i)
                DebugLog.Add("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    for (auto& th : threads)
        th.join();
    const auto lines = log.NewLines();
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : lines) {
        int t = -1, i = -1;
        // sscanf gives 2 only when both numbers were read, so a line broken up by another thread's
        // text stops the test.
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
        EXPECT_EQ(i, next[t]++);
    }
    // The loop cannot notice lines lost at the end of a thread's sequence; the total of 8 * 200 =
    // 1600 does.
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(HandOver, ShutdownReleasesEveryWaitingThreadWithMainThreadGone)
{
    constexpr int kThreads = 16;
    std::atomic<int> gone{0}, ran{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            try {
                MainThread::Run([&] { ++ran; });
            } catch (const EMainThreadGone&) {
                ++gone;
            }
        });
    // The main thread takes no events meanwhile, so every action stays queued.
    ASSERT_TRUE(WaitUntil([&] { return MainThread::Waiting() == static_cast<std::size_t>(kThreads); }))
        << MainThread::Waiting();
    // All 16 actions are still queued: each must be dropped unrun, and its waiting thread released
    // with EMainThreadGone.
    MainThread::Shutdown();
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(gone, kThreads);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(MainThread::Waiting(), 0u);
    bool refused = false;
    // Nothing processes events here, so Run must refuse at once; if it waited, the join would
    // never return.
    std::thread late([&] {
        try {
            MainThread::Run([] {});
        } catch (const EMainThreadGone&) {
            refused = true;
        }
    });
    late.join();
    EXPECT_TRUE(refused);
    MainThread::Install();
    // Open again: a new hand-over runs.
    std::atomic<bool> done{false};
    std::thread again([&] {
        MainThread::Run([] {});
        done = true;
    });
    EXPECT_TRUE(ProcessEventsUntil([&] { return done.load(); }, std::chrono::seconds(10)));
    again.join();
}
