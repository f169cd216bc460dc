// SPDX-License-Identifier: GPL-2.0-or-later
// A one-shot timer on GLib's default main context, which Qt's event loop
// drives on the main thread: the way the graph waits without holding that
// thread. Destroying or cancelling it before it fires means it never does.
// Main thread only.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

class TMainLoopTimer {
public:
    TMainLoopTimer() = default;
    ~TMainLoopTimer() { Cancel(); }
    TMainLoopTimer(const TMainLoopTimer&) = delete;
    TMainLoopTimer& operator=(const TMainLoopTimer&) = delete;

    // Fires once after `after`; replaces a pending start. The callback may
    // start the timer again.
    void Start(std::chrono::milliseconds after, std::function<void()> fire);
    void Cancel();
    bool Pending() const { return id_ != 0; }

private:
    static gboolean OnFire(gpointer self) noexcept;

    guint id_ = 0;
    std::function<void()> fire_;
};
