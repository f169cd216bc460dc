// SPDX-License-Identifier: GPL-2.0-or-later
// Running and stopping the graph: its recording does the work
// (platform/recording/Recording.h). A recording ends with a drain: end-of-stream
// runs through the pipeline, so the muxer writes its trailer and the file is
// complete, before the pipeline goes to NULL; each start is on a session
// that has never run.
#include "platform/filtergraph/GstPipelineGraph.h"

#include <algorithm>

HRESULT TGstPipelineGraph::Run() { return recording_.Run(); }

// The recorder pauses a running graph only to stop it next. Pausing the
// pipeline itself would race its own way to PLAYING (a pipeline that
// prerolls never gets there, and a source's streaming thread stays parked in
// a sink, where end-of-stream cannot pass it) and would hold a live source's
// end-of-stream back; pausing one that has stopped by an error would open
// its file again and empty it. So the pipeline is left as it is, and the
// graph only says paused.
HRESULT TGstPipelineGraph::Pause()
{
    recording_.Pause();
    return S_OK;
}

HRESULT TGstPipelineGraph::Stop() { return recording_.Stop(); }

HRESULT TGstPipelineGraph::GetState(std::int32_t msTimeout, OAFilterState* state)
{
    if (!state)
        return E_POINTER;
    recording_.HandlePending();
    const TPipelineSession& session = recording_.Session();
    if (recording_.Status() == TRecordingStatus::Stopping &&
        (session.Active() || session.State() == TSessionState::Built)) {
        *state = State_Paused;
        return S_OK;
    }
    if (session.Opening()) {
        *state = State_Running;
        return VFW_S_STATE_INTERMEDIATE;
    }
    if (session.State() != TSessionState::Running) {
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
