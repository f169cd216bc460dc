// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/pipeline/PipelineJobs.h"

#include "platform/gst/BinWalk.h"
#include "platform/gst/ElementProperties.h"
#include "platform/log/PlatformLog.h"
#include "platform/gst/FileWriter.h"
#include "platform/pipeline/PipelineBounds.h"
#include "platform/pipeline/WaitDiagnosis.h"
#include "platform/os/ServiceWatchdog.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::atomic<int> running{0};

// Starts job on a detached helper, counted while it runs.
template <class Job>
void RunAside(Job job)
{
    ++running;
    std::thread([job = std::move(job)]() mutable {
        job();
        --running;
    }).detach();
}

}  // namespace

// What a state change's helper and its owner share.
struct TStateChange::TShared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<GstStateChangeReturn> result;
    bool letGo = false;
};

std::shared_ptr<TStateChange> TStateChange::Begin(GstElement* element, GstState state,
                                                 std::function<void()> returned)
{
    auto shared = std::make_shared<TShared>();
    RunAside([shared, element = GstRef<GstElement>::Share(element), state, returned = std::move(returned)]() mutable {
        const GstStateChangeReturn result = gst_element_set_state(element.get(), state);
        bool letGo = false;
        {
            std::lock_guard lock(shared->mutex);
            shared->result = result;
            letGo = shared->letGo;
            // The owner holds its own reference while it has not let go, so
            // this one is never the last: dropped first, the element is
            // freed where its owner lets it go, not later on this thread.
            if (!letGo)
                element.Reset();
        }
        shared->done.notify_all();
        if (!letGo && returned)
            returned();
        // Nobody waits any more: what the change opened is closed here.
        if (letGo && state != GST_STATE_NULL)
            gst_element_set_state(element.get(), GST_STATE_NULL);
        element.Reset();
    });
    return std::make_shared<TStateChange>(std::move(shared));
}

std::optional<GstStateChangeReturn> TStateChange::WaitUntil(PipelineClock::time_point deadline, bool letGo)
{
    // A service manager's watchdog must not take this wait for a hang.
    const TWatchdogExtension extension(
        std::chrono::ceil<std::chrono::milliseconds>(std::max(deadline - PipelineClock::now(), PipelineClock::duration{})));
    std::unique_lock lock(shared_->mutex);
    shared_->done.wait_until(lock, deadline, [&] { return shared_->result.has_value(); });
    // Under the same lock as the wait: a result that comes after it finds
    // the change let go.
    if (!shared_->result && letGo)
        shared_->letGo = true;
    return shared_->result;
}

std::optional<GstStateChangeReturn> TStateChange::Result()
{
    std::lock_guard lock(shared_->mutex);
    return shared_->result;
}

bool TStateChange::LetGoUnlessReturned()
{
    std::lock_guard lock(shared_->mutex);
    if (shared_->result)
        return false;
    shared_->letGo = true;
    return true;
}

std::optional<GstStateChangeReturn> ChangeStateBefore(GstElement* pipeline, GstState state,
                                                      PipelineClock::time_point deadline)
{
    return TStateChange::Begin(pipeline, state)->WaitUntil(deadline, true);
}

SentFlag SendEndOfStreamAside(GstElement* pipeline)
{
    auto sent = std::make_shared<std::atomic<bool>>(false);
    std::vector<GstRef<GstElement>> sources = SourceElementsOf(pipeline);
    if (sources.empty()) {
        *sent = true;
        return sent;
    }
    RunAside([sources = std::move(sources), sent]() mutable {
        // One event for all: the sinks' end-of-stream messages belong together.
        GstEvent* eos = gst_event_new_eos();
        for (const GstRef<GstElement>& source : sources)
            gst_element_send_event(source.get(), gst_event_ref(eos));
        gst_event_unref(eos);
        sources.clear();
        *sent = true;
    });
    return sent;
}

void FlushSourcesAside(GstElement* pipeline)
{
    std::vector<GstRef<GstElement>> sources = SourceElementsOf(pipeline);
    if (sources.empty())
        return;
    RunAside([sources = std::move(sources)]() mutable {
        for (const GstRef<GstElement>& source : sources)
            for (const GstRef<GstPad>& pad : SrcPadsOf(source.get()))
                gst_pad_push_event(pad.get(), gst_event_new_flush_start());
        sources.clear();
    });
}

void CloseWritersBefore(GstElement* pipeline, PipelineClock::time_point deadline)
{
    if (!pipeline || !GST_IS_BIN(pipeline))
        return;
    for (const GstRef<GstElement>& element : LeafElementsOf(GST_BIN(pipeline)))
        if (IsFileWriter(element.get())) {
            gst_element_set_locked_state(element.get(), TRUE);
            ChangeStateBefore(element.get(), GST_STATE_NULL, deadline);
        }
}

int PipelineJobsRunning() { return running.load(); }
