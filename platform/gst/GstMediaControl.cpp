// Running and stopping the graph's pipeline. A recording ends with a drain:
// end-of-stream runs through the pipeline, so the muxer writes its trailer
// and the file is complete, before the pipeline goes to NULL. The drain has
// a bound, and it is skipped when it cannot end or has been done: after an
// error (the watch has finished what it could) or when the pipeline never
// started. Each start out of NULL is on a pipeline that has never run.
//
// The main thread never waits for the pipeline without a bound: state
// changes run on helpers (platform/gst/PipelineJobs.h), and a pipeline whose
// change outlasts its bound is let go and replaced by a fresh one, so the
// next start records.
#include "platform/gst/GstPipelineGraph.h"

#include "platform/log/PlatformLog.h"
#include "platform/gst/PipelineBounds.h"
#include "platform/gst/WaitDiagnosis.h"
#include "platform/gst/WrittenExtent.h"
#include "platform/os/ServiceWatchdog.h"
#include "platform/text/SystemErrorText.h"

#include <algorithm>

namespace {

HRESULT StartResult(GstStateChangeReturn change)
{
    return change == GST_STATE_CHANGE_ASYNC ? S_FALSE : S_OK;
}

std::string WholeSeconds(PipelineClock::duration waited)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(waited).count()) + " s";
}

}  // namespace

HRESULT TGstPipelineGraph::Run()
{
    if (HRESULT hr = Prepare(); FAILED(hr))
        return hr;
    // Pause left a started pipeline running: it goes on as it is.
    if (started_ && paused_) {
        paused_ = false;
        return S_OK;
    }
    if (!resume_.retrying)
        BeginResumeWatch();
    watch_->Reset();
    started_ = false;
    paused_ = false;
    used_ = true;
    const auto bound = PipelineBounds().stateChange;
    const auto change = ChangeStateBefore(pipeline_.get(), GST_STATE_PLAYING, PipelineClock::now() + bound);
    if (!change) {
        const std::string why = LetGoText("start", BoundText(bound), pipeline_.get());
        LetGo();
        return ResultWithText(why);
    }
    if (*change == GST_STATE_CHANGE_FAILURE) {
        // The element that failed has posted why (a file that cannot be
        // opened does so before the change returns).
        const std::string text = watch_->TakeError().value_or("The pipeline could not be started");
        if (ToNull() == TNullResult::LetGo)
            LetGo();
        return ResultWithText(text);
    }
    started_ = true;
    WatchData();
    return StartResult(*change);
}

// The recorder pauses a running graph only to stop it next. Pausing the
// pipeline itself would race its own way to PLAYING (a pipeline that
// prerolls never gets there, and a source's streaming thread stays parked in
// a sink, where end-of-stream cannot pass it) and would hold a live source's
// end-of-stream back. So a started pipeline runs on, and only says paused.
HRESULT TGstPipelineGraph::Pause()
{
    if (HRESULT hr = Prepare(false); FAILED(hr))
        return hr;
    // Stopped by an error: pausing would open the file again and empty it.
    // So also while a failed source is waited for, or after the wait ended.
    // Asked before a spent pipeline is replaced, whose watch knows of none.
    if (watch_->ErrorPosted() || resume_.waiting || resume_.ended)
        return S_OK;
    if (HRESULT hr = MakeFresh(); FAILED(hr))
        return hr;
    if (started_) {
        paused_ = true;
        return S_OK;
    }
    used_ = true;
    const auto bound = PipelineBounds().stateChange;
    const auto change = ChangeStateBefore(pipeline_.get(), GST_STATE_PAUSED, PipelineClock::now() + bound);
    if (!change) {
        const std::string why = LetGoText("pause", BoundText(bound), pipeline_.get());
        LetGo();
        return ResultWithText(why);
    }
    if (*change == GST_STATE_CHANGE_FAILURE)
        return ResultWithText(watch_->TakeError().value_or("The pipeline could not be paused"));
    return StartResult(*change);
}

HRESULT TGstPipelineGraph::Stop()
{
    if (HRESULT hr = Prepare(false); FAILED(hr))
        return hr;
    retryTimer_.Cancel();
    dataTimer_.Cancel();
    // A retry that has had no data has nothing to finish.
    if (started_ && !watch_->ErrorPosted() && !watch_->EndOfStream() && !resume_.waiting && !resume_.ended)
        Drain();
    // Whatever the outcome below, no retry follows, and the gaps are told.
    struct TEnd {
        TGstPipelineGraph& graph;
        ~TEnd() { graph.EndResume(); }
    } end{*this};
    started_ = false;
    paused_ = false;
    switch (ToNull()) {
    case TNullResult::Failed:
        return ResultWithText("The pipeline could not be stopped");
    case TNullResult::LetGo:
        // Stopped as far as the recorder can tell: its next start records
        // on a new pipeline.
        LetGo();
        return S_OK;
    case TNullResult::Done:
        break;
    }
    return S_OK;
}

TGstPipelineGraph::TNullResult TGstPipelineGraph::ToNull()
{
    const auto change = StopWithin(pipeline_.get(), PipelineBounds().stateChange);
    if (!change)
        return TNullResult::LetGo;
    return *change == GST_STATE_CHANGE_FAILURE ? TNullResult::Failed : TNullResult::Done;
}

// The pipeline was never paused (see Pause), so end-of-stream goes in from
// where it stands, without a change of state first, whatever the source:
// a live one (playing, or stalled short of it, where end-of-stream is what
// completes the change) and one that prerolls (its own way to PLAYING goes
// on, and the source's thread takes end-of-stream once it gets there).
// The sources are sent it from a helper, since a source whose streaming
// thread is held holds the sender too. An error on the way has been logged
// by the watch already. The wait is longer while the writers still write
// (a queue that holds much), up to a cap.
void TGstPipelineGraph::Drain()
{
    using namespace std::chrono_literals;
    const TPipelineBounds& bounds = PipelineBounds();
    const auto start = PipelineClock::now();
    const auto cap = start + bounds.drainCap;
    auto deadline = start + bounds.drain;
    bool extended = false;
    const TWatchdogExtension extension(bounds.drainCap);
    const SentFlag sent = SendEndOfStreamAside(pipeline_.get());
    // Whatever ends the wait, a sender still held up must not hold up the
    // way to NULL.
    struct TUnblock {
        const SentFlag& sent;
        GstElement* pipeline;
        ~TUnblock()
        {
            if (!*sent)
                FlushSourcesAside(pipeline);
        }
    } unblock{sent, pipeline_.get()};
    // The writers' count, looked at every second of the wait: the wait
    // goes on past its bound while it grew since the last look.
    std::int64_t written = WrittenBytes();
    auto looked = start;
    for (;;) {
        const auto until = std::min(deadline, looked + 1s);
        if (watch_->WaitForEndOfStream(until) || watch_->WriterFailed())
            return;
        const auto now = PipelineClock::now();
        if (now < until)
            break;  // the bus has gone: nothing more will come
        const bool due = now >= deadline;
        if (!due && now < looked + 1s)
            continue;
        const std::int64_t nowWritten = WrittenBytes();
        const bool grew = nowWritten > written;
        written = nowWritten;
        looked = now;
        if (due) {
            if (!grew || now >= cap)
                break;
            deadline = std::min(cap, now + 1s);
            extended = true;
        }
    }
    if (watch_->ErrorPosted())
        return;
    const std::string waiting = SinksWithoutEndOfStream(pipeline_.get());
    PlatformLog::Add("Stopped without end-of-stream: none came within " +
                     (extended ? WholeSeconds(PipelineClock::now() - start) : BoundText(bounds.drain)) +
                     (waiting.empty() ? std::string() : " (" + waiting + " did not get it)") +
                     "; the recording may be incomplete");
}

std::int64_t TGstPipelineGraph::WrittenBytes() const
{
    std::int64_t total = 0;
    for (const auto& place : places_) {
        if (!IsFileWriter(place->element.get()))
            continue;
        if (GstRef<GstPad> pad = GstRef<GstPad>::Adopt(gst_element_get_static_pad(place->element.get(), "sink")))
            total += WrittenExtent(pad.get()).value_or(0);
    }
    return total;
}

HRESULT TGstPipelineGraph::GetState(std::int32_t msTimeout, OAFilterState* state)
{
    if (!state)
        return E_POINTER;
    watch_->HandlePending();
    if (watch_->ErrorPosted() || watch_->LetGo() || resume_.ended) {
        *state = State_Stopped;
        return S_OK;
    }
    if (paused_) {
        *state = State_Paused;
        return S_OK;
    }
    GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    const GstStateChangeReturn change = gst_element_get_state(
        pipeline_.get(), &current, &pending, static_cast<GstClockTime>(std::max(msTimeout, 0)) * GST_MSECOND);
    const GstState target = pending != GST_STATE_VOID_PENDING ? pending : current;
    *state = target == GST_STATE_PLAYING ? State_Running : target == GST_STATE_PAUSED ? State_Paused : State_Stopped;
    return change == GST_STATE_CHANGE_ASYNC ? VFW_S_STATE_INTERMEDIATE : S_OK;
}
