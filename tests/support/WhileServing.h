// SPDX-License-Identifier: GPL-2.0-or-later
// Runs work on another thread while the test's main thread serves the
// hand-over, as the program's message loop does while a viewer or a
// scheduler waits for it. Returns what work returns; what work throws is
// thrown again here. A work that does not end within two minutes is a test
// failure (it is still waited for).
#pragma once

#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>

namespace larkspan::test {

template <class F>
auto WhileServing(F work)
{
    using Result = decltype(work());
    std::atomic<bool> done{false};
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> result{};
    std::thread worker([&] {
        try {
            if constexpr (std::is_void_v<Result>)
                work();
            else
                result = work();
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    });
    const bool finished = ProcessEventsUntil([&] { return done.load(); }, std::chrono::seconds(120));
    worker.join();
    EXPECT_TRUE(finished) << "the work on the other thread took more than two minutes";
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<Result>)
        return *std::move(result);
}

}  // namespace larkspan::test
