// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/Waiting.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <thread>

namespace larkspan::test {

// Polls a condition until it holds or a steady-clock deadline passes; the event-loop variant
// reuses that loop by running Qt's events inside the condition.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound, std::chrono::milliseconds every)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        // Checked only after done() has failed, so even a bound of 0 looks once.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

bool ProcessEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds bound)
{
    return WaitUntil(
        [&] {
            if (done())
                return true;
            // The 20 ms limit brings control back to done() while events keep coming.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return false;
        },
        bound, std::chrono::milliseconds(2));
}

}  // namespace larkspan::test
