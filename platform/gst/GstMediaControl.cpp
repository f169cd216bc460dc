// Running and stopping the graph's pipeline. A recording ends with a drain:
// end-of-stream runs through the pipeline, so the muxer writes its trailer
// and the file is complete, before the pipeline goes to NULL. The drain has
// a bound, and it is skipped when it cannot end: after an error (a full disk
// gives an error and never end-of-stream) or when the pipeline never started.
#include "platform/gst/GstPipelineGraph.h"

#include "platform/gst/GraphLog.h"
#include "platform/text/SystemErrorText.h"

#include <algorithm>

namespace {

constexpr std::chrono::seconds kDrainLimit{5};
// How often the wait for PLAYING looks for an error on the bus.
constexpr GstClockTime kStateSlice = 50 * GST_MSECOND;

HRESULT StartResult(GstStateChangeReturn change)
{
    return change == GST_STATE_CHANGE_ASYNC ? S_FALSE : S_OK;
}

}  // namespace

HRESULT TGstPipelineGraph::Run()
{
    watch_->HandlePending();
    watch_->Reset();
    started_ = false;
    const GstStateChangeReturn change = gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
    if (change == GST_STATE_CHANGE_FAILURE) {
        // The element that failed has posted why (a file that cannot be
        // opened does so before the change returns).
        const std::string text = watch_->TakeError().value_or("The pipeline could not be started");
        gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
        return ResultWithText(text);
    }
    started_ = true;
    return StartResult(change);
}

HRESULT TGstPipelineGraph::Pause()
{
    watch_->HandlePending();
    // Stopped by an error: pausing would open the file again and empty it.
    if (watch_->ErrorPosted())
        return S_OK;
    const GstStateChangeReturn change = gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED);
    if (change == GST_STATE_CHANGE_FAILURE)
        return ResultWithText(watch_->TakeError().value_or("The pipeline could not be paused"));
    return StartResult(change);
}

HRESULT TGstPipelineGraph::Stop()
{
    watch_->HandlePending();
    if (started_ && !watch_->ErrorPosted() && !watch_->EndOfStream())
        Drain();
    started_ = false;
    if (gst_element_set_state(pipeline_.get(), GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE)
        return ResultWithText("The pipeline could not be stopped");
    return S_OK;
}

// A paused live pipeline never passes end-of-stream on, so the drain runs
// from PLAYING. An error on the way has been logged by the watch already.
void TGstPipelineGraph::Drain()
{
    const auto deadline = GstPipelineWatch::Clock::now() + kDrainLimit;
    if (!ReturnToPlaying(deadline)) {
        if (!watch_->ErrorPosted())
            GraphLog::Add("Stopped without end-of-stream: the pipeline did not play within 5 s; "
                          "the recording may be incomplete");
        return;
    }
    gst_element_send_event(pipeline_.get(), gst_event_new_eos());
    if (watch_->WaitFor(GST_MESSAGE_EOS, deadline) == GST_MESSAGE_UNKNOWN)
        GraphLog::Add("Stopped without end-of-stream: none came within 5 s; the recording may be incomplete");
}

bool TGstPipelineGraph::ReturnToPlaying(GstPipelineWatch::Clock::time_point deadline)
{
    if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        watch_->HandlePending();
        return false;
    }
    for (;;) {
        GstState state = GST_STATE_VOID_PENDING;
        const GstStateChangeReturn change = gst_element_get_state(pipeline_.get(), &state, nullptr, kStateSlice);
        if (change == GST_STATE_CHANGE_SUCCESS && state == GST_STATE_PLAYING)
            return true;
        watch_->HandlePending();
        if (change == GST_STATE_CHANGE_FAILURE || watch_->ErrorPosted() ||
            GstPipelineWatch::Clock::now() >= deadline)
            return false;
    }
}

HRESULT TGstPipelineGraph::GetState(std::int32_t msTimeout, OAFilterState* state)
{
    if (!state)
        return E_POINTER;
    watch_->HandlePending();
    if (watch_->ErrorPosted()) {
        *state = State_Stopped;
        return S_OK;
    }
    GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    const GstStateChangeReturn change = gst_element_get_state(
        pipeline_.get(), &current, &pending, static_cast<GstClockTime>(std::max(msTimeout, 0)) * GST_MSECOND);
    const GstState target = pending != GST_STATE_VOID_PENDING ? pending : current;
    *state = target == GST_STATE_PLAYING ? State_Running : target == GST_STATE_PAUSED ? State_Paused : State_Stopped;
    return change == GST_STATE_CHANGE_ASYNC ? VFW_S_STATE_INTERMEDIATE : S_OK;
}
