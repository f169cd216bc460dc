// The application-wide error handler: every error that escapes a main-thread
// event handler (start-up, shutdown, timers, menu items, check boxes) ends up
// here and is dropped: no message, no log line. The message loop goes on.
#pragma once

#include <exception>
#include <utility>

namespace ErrorHandler {

// Drops the error being handled. Call from a catch block only.
void HandleException() noexcept;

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
