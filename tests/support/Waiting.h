// SPDX-License-Identifier: GPL-2.0-or-later
// Waiting in a test: for a condition, within a bound, never a fixed time.
// The machine is shared and busy, so the bounds are generous; a wait ends as
// soon as its condition holds.
#pragma once

#include <chrono>
#include <functional>

namespace larkspan::test {

// True as soon as done() holds, looked at every `every`; false when the
// bound passed first.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(20),
               std::chrono::milliseconds every = std::chrono::milliseconds(10));

// The same on the main thread with its event loop running meanwhile, so
// that its timers fire and the hand-over is served.
bool ProcessEventsUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds bound = std::chrono::seconds(60));

// Seconds on the monotonic clock since `start`, for a failure's message.
inline double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace larkspan::test
