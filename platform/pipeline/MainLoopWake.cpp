// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/pipeline/MainLoopWake.h"

#include "platform/gst/ThreadSanitizerHandOff.h"

#include <glib.h>

#include <mutex>
#include <utility>

struct TMainLoopWake::TShared {
    std::mutex mutex;
    bool posted = false;  // a call is queued and has not begun; guarded by mutex
    // Main thread only: empty once the wake is gone.
    std::function<void()> fire;
};

namespace {

using TShared = TMainLoopWake::TShared;

// What the queued call holds: its own reference to the shared state.
struct TQueued {
    std::shared_ptr<TShared> shared;
};

gboolean OnIdle(gpointer data) noexcept
{
    AcceptHandOff(data);
    const std::shared_ptr<TShared>& shared = static_cast<TQueued*>(data)->shared;
    {
        const std::lock_guard lock(shared->mutex);
        shared->posted = false;
    }
    // A copy: the call may destroy the wake.
    if (const std::function<void()> fire = shared->fire) {
        try {
            fire();
        } catch (...) {
            // Nothing may pass through GLib.
        }
    }
    return G_SOURCE_REMOVE;
}

void DropQueued(gpointer data) noexcept
{
    AcceptHandOff(data);
    delete static_cast<TQueued*>(data);
}

void PostShared(const std::shared_ptr<TShared>& shared)
{
    {
        const std::lock_guard lock(shared->mutex);
        if (std::exchange(shared->posted, true))
            return;
    }
    auto* queued = new TQueued{shared};
    AnnounceHandOff(queued);
    GSource* source = g_idle_source_new();
    // Ahead of the toolkit's idle work: a device that comes free is taken at once.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, OnIdle, queued, DropQueued);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

}  // namespace

TMainLoopWake::TMainLoopWake(std::function<void()> fire) : shared_(std::make_shared<TShared>())
{
    shared_->fire = std::move(fire);
}

TMainLoopWake::~TMainLoopWake() { shared_->fire = nullptr; }

std::function<void()> TMainLoopWake::Poster() const
{
    return [shared = shared_] { PostShared(shared); };
}
