// SPDX-License-Identifier: GPL-2.0-or-later
// A call on the main thread that any thread may ask for without waiting: a
// pipeline's helper tells its session that a change of state has returned,
// or a let-go pipeline that it has freed its device. The call runs on GLib's
// default main context (which Qt's event loop drives on the main thread),
// where the bus watch and TMainLoopTimer run too; requests that come before
// it has begun are merged into one call. Once the wake is destroyed nothing
// that was asked for runs.
#pragma once

#include <functional>
#include <memory>

class TMainLoopWake {
public:
    // Main thread only.
    explicit TMainLoopWake(std::function<void()> fire);
    ~TMainLoopWake();
    TMainLoopWake(const TMainLoopWake&) = delete;
    TMainLoopWake& operator=(const TMainLoopWake&) = delete;

    // Asks for the call from any thread; it runs later on the main loop,
    // never inside the caller; safe also once the wake is gone.
    std::function<void()> Poster() const;

    // The state a queued call shares with the wake.
    struct TShared;

private:
    std::shared_ptr<TShared> shared_;
};
