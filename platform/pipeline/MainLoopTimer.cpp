// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/pipeline/MainLoopTimer.h"

void TMainLoopTimer::Start(std::chrono::milliseconds after, std::function<void()> fire)
{
    Cancel();
    fire_ = std::move(fire);
    id_ = g_timeout_add(static_cast<guint>(std::max<std::chrono::milliseconds::rep>(after.count(), 0)), OnFire, this);
}

void TMainLoopTimer::Cancel()
{
    if (id_ != 0)
        g_source_remove(id_);
    id_ = 0;
    fire_ = nullptr;
}

gboolean TMainLoopTimer::OnFire(gpointer self) noexcept
{
    auto* timer = static_cast<TMainLoopTimer*>(self);
    timer->id_ = 0;
    // Moved out first: the callback may start the timer anew or end its owner.
    const std::function<void()> fire = std::move(timer->fire_);
    timer->fire_ = nullptr;
    try {
        if (fire)
            fire();
    } catch (...) {
        // Nothing may pass through GLib.
    }
    return G_SOURCE_REMOVE;
}
