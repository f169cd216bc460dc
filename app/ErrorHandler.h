// SPDX-License-Identifier: GPL-2.0-or-later
// The application-wide error handler: every error that escapes a main-thread
// event handler (shutdown, timers, menu items, check boxes) ends up here and
// is dropped: no message, no log line. The message loop goes on. An error
// that ends start-up is the one exception: FormCreate logs its text.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace ErrorHandler {

// Drops the error being handled. Call from a catch block only.
void HandleException() noexcept;

// The text of the error being handled, for the one place that logs it (the
// end of start-up): a standard exception's own message, else a fixed text.
// Call from a catch block only.
std::string CurrentExceptionText();

// Wraps an event handler so that nothing it raises reaches the toolkit. The
// signal's own arguments are not passed on.
template <class F>
auto Guarded(F f)
{
    return [f = std::move(f)](auto&&...) noexcept {
        try {
            f();
        } catch (...) {
            HandleException();
        }
    };
}

}  // namespace ErrorHandler
