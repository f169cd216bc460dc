// Runs work on another thread while the test's main thread serves the
// hand-over, as the program's message loop does while a viewer or a
// scheduler waits for it.
#pragma once

#include "tests/support/MainFixture.h"

#include <atomic>
#include <thread>

namespace larkspan::test {

template <class F>
auto WhileServing(F work)
{
    std::atomic<bool> done{false};
    decltype(work()) result{};
    std::thread worker([&] {
        result = work();
        done = true;
    });
    ProcessEventsUntil([&] { return done.load(); }, std::chrono::seconds(120));
    worker.join();
    return result;
}

}  // namespace larkspan::test
