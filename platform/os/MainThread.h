// SPDX-License-Identifier: GPL-2.0-or-later
// The hand-over of an action from another thread to the main thread: the
// caller waits without time limit until the action has run there and takes
// back its result; an exception the action raises is raised again in the
// caller. Actions run one at a time, first in first out, across all callers.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

// Raised in a waiting thread when the main thread will run no more actions
// (the program is shutting down).
class EMainThreadGone : public std::runtime_error {
public:
    EMainThreadGone() : std::runtime_error("The main thread has stopped taking actions.") {}
};

namespace MainThread {

// Called on the main thread once the QApplication exists; takes actions
// again after a Shutdown.
void Install();

// From now on every waiting and future hand-over fails with EMainThreadGone.
// Main thread; idempotent.
void Shutdown();

// Runs action on the main thread and waits for it; on the main thread itself
// it runs at once.
void Run(std::function<void()> action);

template <class F>
auto Call(F&& f) -> std::invoke_result_t<F&>
{
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        Run(std::function<void()>(std::forward<F>(f)));
    } else {
        std::optional<R> result;
        Run([&] { result.emplace(f()); });
        return std::move(*result);
    }
}

bool IsMainThread();

// How many handed-over actions wait for the main thread now.
std::size_t Waiting();

}  // namespace MainThread
