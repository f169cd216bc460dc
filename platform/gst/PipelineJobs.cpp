/*
 * Runs pipeline calls that may block on detached helper threads. A state change shares one small
 * record between helper and waiter, and its mutex settles whether the result came in time or the
 * helper has to clean up alone. End-of-stream and flush collect the sources on the calling thread
 * and hand only those to the helper. StopWithin builds on the state change and, when that is late,
 * closes the file writers separately.
 */
#include "platform/gst/PipelineJobs.h"

#include "platform/gst/BinWalk.h"
#include "platform/log/PlatformLog.h"
#include "platform/gst/GstFilter.h"
#include "platform/gst/PipelineBounds.h"
#include "platform/gst/WaitDiagnosis.h"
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

// What a state change's helper and its caller share.
struct TStateChange {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<GstStateChangeReturn> result;
    bool letGo = false;
};

// Starts job on a detached helper, counted while it runs.
template <class Job>
void RunAside(Job job)
{
    // Counted before the thread exists, so PipelineJobsRunning also sees a job whose helper has
    // not been scheduled yet.
    ++running;
    std::thread([job = std::move(job)]() mutable {
        job();
        --running;
    }).detach();
}

}  // namespace

std::optional<GstStateChangeReturn> ChangeStateBefore(GstElement* pipeline, GstState state,
                                                      PipelineClock::time_point deadline)
{
    auto change = std::make_shared<TStateChange>();
    RunAside([change, pipeline = GstRef<GstElement>::Share(pipeline), state]() mutable {
        const GstStateChangeReturn result = gst_element_set_state(pipeline.get(), state);
        bool letGo = false;
        {
            std::lock_guard lock(change->mutex);
            change->result = result;
            // Read under the lock that stores the result: either the waiter finds the result, or
            // the helper finds letGo set and has to clean up, never both.
            letGo = change->letGo;
            // A waiter holds its own reference until it sees the result, so
            // this one is never the last: dropped first, the pipeline is
            // freed where its owner lets it go, not later on this thread.
            if (!letGo)
                pipeline.Reset();
        }
        change->done.notify_all();
        // Nobody waits any more: what the change opened is closed here.
        if (letGo && state != GST_STATE_NULL)
            gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        pipeline.Reset();
    });
    // A service manager's watchdog must not take this wait for a hang.
    const TWatchdogExtension extension(
        std::chrono::ceil<std::chrono::milliseconds>(std::max(deadline - PipelineClock::now(), PipelineClock::duration{})));
    std::unique_lock lock(change->mutex);
    if (!change->done.wait_until(lock, deadline, [&] { return change->result.has_value(); })) {
        change->letGo = true;
        return std::nullopt;
    }
    return change->result;
}

namespace {

std::vector<GstRef<GstElement>> SourcesOf(GstElement* pipeline)
{
    std::vector<GstRef<GstElement>> sources;
    if (!pipeline || !GST_IS_BIN(pipeline))
        return sources;
    for (GstRef<GstElement>& element : LeafElementsOf(GST_BIN(pipeline)))
        if (GST_OBJECT_FLAG_IS_SET(element.get(), GST_ELEMENT_FLAG_SOURCE))
            sources.push_back(std::move(element));
    return sources;
}

}  // namespace

SentFlag SendEndOfStreamAside(GstElement* pipeline)
{
    auto sent = std::make_shared<std::atomic<bool>>(false);
    std::vector<GstRef<GstElement>> sources = SourcesOf(pipeline);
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
        // Released before sent turns true, so whoever reads true knows this helper no longer keeps
        // a source alive.
        sources.clear();
        *sent = true;
    });
    return sent;
}

void FlushSourcesAside(GstElement* pipeline)
{
    std::vector<GstRef<GstElement>> sources = SourcesOf(pipeline);
    if (sources.empty())
        return;
    RunAside([sources = std::move(sources)]() mutable {
        for (const GstRef<GstElement>& source : sources) {
            // The object lock covers only the collecting of the pads: pushing an event runs code
            // downstream that takes locks of its own. No flush-stop follows, so the flushed pads
            // go on refusing data.
            GST_OBJECT_LOCK(source.get());
            std::vector<GstRef<GstPad>> pads;
            for (const GList* p = source.get()->srcpads; p; p = p->next)
                pads.push_back(GstRef<GstPad>::Share(GST_PAD(p->data)));
            GST_OBJECT_UNLOCK(source.get());
            for (const GstRef<GstPad>& pad : pads)
                gst_pad_push_event(pad.get(), gst_event_new_flush_start());
        }
        sources.clear();
    });
}

std::optional<GstStateChangeReturn> StopWithin(GstElement* pipeline, std::chrono::milliseconds bound)
{
    const auto change = ChangeStateBefore(pipeline, GST_STATE_NULL, PipelineClock::now() + bound);
    if (!change) {
        // Logged before the writers are closed, since closing changes the very states the
        // diagnosis reads.
        PlatformLog::Add(LetGoText("stop", BoundText(bound), pipeline));
        // A fresh deadline: with a bound of 5 s the whole call can take about 10 s.
        CloseWritersBefore(pipeline, PipelineClock::now() + bound);
    }
    return change;
}

void CloseWritersBefore(GstElement* pipeline, PipelineClock::time_point deadline)
{
    if (!pipeline || !GST_IS_BIN(pipeline))
        return;
    // One deadline serves all writers: if the first uses it up, later ones still get a helper but
    // are hardly waited for.
    for (const GstRef<GstElement>& element : LeafElementsOf(GST_BIN(pipeline)))
        if (IsFileWriter(element.get()))
            ChangeStateBefore(element.get(), GST_STATE_NULL, deadline);
}

int PipelineJobsRunning() { return running.load(); }
