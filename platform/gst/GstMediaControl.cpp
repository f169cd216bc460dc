// Running and stopping the graph: the current session does the work
// (platform/gst/PipelineSession.h). A recording ends with a drain:
// end-of-stream runs through the pipeline, so the muxer writes its trailer
// and the file is complete, before the pipeline goes to NULL; each start is
// on a session that has never run.
#include "platform/gst/GstPipelineGraph.h"

#include <algorithm>

HRESULT TGstPipelineGraph::Run()
{
    session_->HandlePending();
    // Pause left a started pipeline running: it goes on as it is.
    if (session_->Active()) {
        paused_ = false;
        return S_OK;
    }
    if (session_->State() != TSessionState::Built)
        if (HRESULT hr = Rebuild(); FAILED(hr))
            return hr;
    if (!retrying_)
        BeginRecording();
    paused_ = false;
    const HRESULT hr = session_->Start();
    if (SUCCEEDED(hr))
        WatchData();
    else if (!retrying_)
        recording_ = false;
    TellStatus();
    return hr;
}

// The recorder pauses a running graph only to stop it next. Pausing the
// pipeline itself would race its own way to PLAYING (a pipeline that
// prerolls never gets there, and a source's streaming thread stays parked in
// a sink, where end-of-stream cannot pass it) and would hold a live source's
// end-of-stream back; pausing one that has stopped by an error would open
// its file again and empty it. So the pipeline is left as it is, and the
// graph only says paused.
HRESULT TGstPipelineGraph::Pause()
{
    session_->HandlePending();
    paused_ = session_->Active() || session_->State() == TSessionState::Built;
    return S_OK;
}

HRESULT TGstPipelineGraph::Stop()
{
    session_->HandlePending();
    retryTimer_.Cancel();
    dataTimer_.Cancel();
    paused_ = false;
    const HRESULT hr = session_->Stop();
    if (recording_)
        EndRecording();
    // A spent session is replaced at once: the filters then stand for
    // elements at NULL that take a new file name, whatever the old pipeline
    // still holds (a let-go one, a call that has not returned).
    if (session_->State() != TSessionState::Built)
        Rebuild();
    TellStatus();
    return hr;
}

HRESULT TGstPipelineGraph::GetState(std::int32_t msTimeout, OAFilterState* state)
{
    if (!state)
        return E_POINTER;
    session_->HandlePending();
    if (paused_) {
        *state = State_Paused;
        return S_OK;
    }
    if (session_->Opening()) {
        *state = State_Running;
        return VFW_S_STATE_INTERMEDIATE;
    }
    if (session_->State() != TSessionState::Running) {
        *state = State_Stopped;
        return S_OK;
    }
    GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    const GstStateChangeReturn change = gst_element_get_state(
        Pipeline(), &current, &pending, static_cast<GstClockTime>(std::max(msTimeout, 0)) * GST_MSECOND);
    const GstState target = pending != GST_STATE_VOID_PENDING ? pending : current;
    *state = target == GST_STATE_PLAYING ? State_Running : target == GST_STATE_PAUSED ? State_Paused : State_Stopped;
    return change == GST_STATE_CHANGE_ASYNC ? VFW_S_STATE_INTERMEDIATE : S_OK;
}
