// The hand-over to the main thread and the DebugLog.
#include "platform/log/DebugLog.h"
#include "platform/os/MainThread.h"
#include "tests/support/MainFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace larkspan::test;

// Worker threads hand actions to the main thread, which is the thread the tests run on, and wait
// there for the result or the exception. So a test has to process events before it joins its
// workers, or both sides would wait for each other. Shutdown and the DebugLog act on the whole
// process: a test that shuts down installs again, and one that reads the log starts from its
// current count.
TEST(HandOver, RunsOnTheMainThreadAndPassesResultsAndErrorsBack)
{
    int value = 0;
    std::exception_ptr error;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        value = MainThread::Call([] { return MainThread::IsMainThread() ? 42 : -1; });
        // An exception that left the thread function would end the process, so it is carried over
        // in `error`.
        try {
            MainThread::Run([] { throw std::runtime_error("boom"); });
        } catch (...) {
            error = std::current_exception();
        }
        finished = true;
    });
    ASSERT_TRUE(ProcessEventsUntil([&] { return finished.load(); }, std::chrono::seconds(10)));
    worker.join();
    EXPECT_EQ(value, 42);
    EXPECT_THROW(std::rethrow_exception(error), std::runtime_error);
}

// Threads may interleave freely, but each one's actions must run in sequence. `order` needs no
// lock, because only the main thread appends to it.
TEST(HandOver, RunsActionsOneAtATimeInHandOverOrder)
{
    constexpr int kThreads = 4, kEach = 50;
    std::vector<std::pair<int, int>> order;  // (thread, sequence), main thread only
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                MainThread::Run([&, t, i] { order.emplace_back(t, i); });
            ++finished;
        });
    ASSERT_TRUE(ProcessEventsUntil([&] { return finished == kThreads; }, std::chrono::seconds(30)));
    for (auto& th : threads)
        th.join();
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kThreads * kEach));
    std::vector<int> next(kThreads, 0);
    for (auto [t, i] : order)
        EXPECT_EQ(i, next[t]++) << "thread " << t;
}

// The joins come without any event processing, so Add must work without the main thread's help.
TEST(DebugLogTest, LinesFromManyThreadsStayWholeAndInOrder)
{
    const std::uint64_t start = DebugLog.Count();
    constexpr int kThreads = 8, kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i)
                DebugLog.Add("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    for (auto& th : threads)
        th.join();
    const auto lines = DebugLog.LinesSince(start);
    std::vector<int> next(kThreads, 0);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        int t = -1, i = -1;
        // Both numbers must parse, so a line whose start was torn or mixed with another fails
        // here.
        ASSERT_EQ(std::sscanf(lines[k].c_str(), "thread %d line %d", &t, &i), 2) << lines[k];
        EXPECT_EQ(i, next[t]++);
    }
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
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    MainThread::Shutdown();
    for (auto& th : threads)
        th.join();
    // Each of the 16 threads came back one way or the other.
    EXPECT_EQ(gone + ran, kThreads);
    EXPECT_EQ(ran, 0);
    bool refused = false;
    std::thread late([&] {
        try {
            MainThread::Run([] {});
        } catch (const EMainThreadGone&) {
            refused = true;
        }
    });
    // No events are processed here, so the refusal has to come at once rather than after queueing.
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
