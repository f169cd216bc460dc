// The filter graph: GStreamer pipelines behind IGraphBuilder (its filters),
// IPersistStream (loading it from a graph file's description), IMediaControl
// (running and stopping it; platform/gst/GstMediaControl.cpp) and
// IRecordingResume (going on after its source fails;
// platform/gst/GstSourceResume.cpp).
//
// The graph holds the current session (platform/gst/PipelineSession.h), which
// owns one pipeline's life. Every run starts on a session that has never
// run: a spent one is replaced by a new one built from the stored
// description before the next Run. The graph object itself stays, so its
// running-object-table entry stays valid; its filters stand for places in
// the description and are rebound to the new elements at the same places,
// and the file writers keep the file names and counts set on them.
//
// Beside the session the graph keeps the recording's own state: `recording_`
// (from a Run the recorder asked for to its Stop), `paused_` (Pause came
// after Run: the pipeline runs on, the graph says paused), and the resume
// policy's state (platform/gst/ResumePolicy.h). Main thread only.
#pragma once

#include "platform/com/ComObject.h"
#include "platform/com/DirectShow.h"
#include "platform/com/RecordingResume.h"
#include "platform/gst/GstFilter.h"
#include "platform/gst/GstRef.h"
#include "platform/gst/MainLoopTimer.h"
#include "platform/gst/PipelineSession.h"
#include "platform/gst/ResumePolicy.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TGstPipelineGraph final
    : public ComObject<IGraphBuilder, IPersistStream, IMediaControl, IRecordingResume> {
public:
    TGstPipelineGraph();
    ~TGstPipelineGraph() override;

    // IGraphBuilder
    HRESULT EnumFilters(IEnumFilters** ppEnum) override;
    // IPersistStream: the stream holds a gst-launch description in UTF-8.
    HRESULT Load(IStream* stm) override;
    // IMediaControl
    HRESULT Run() override;
    HRESULT Pause() override;
    HRESULT Stop() override;
    HRESULT GetState(std::int32_t msTimeout, OAFilterState* state) override;
    // IRecordingResume
    void SetResume(bool on, std::int32_t maxGapSeconds) override;
    void SetStatusListener(std::function<void()> changed) override;
    TRecordingStatus RecordingStatus() const override;
    std::vector<std::string> RecordingFiles(const std::string& first) const override;

    GstElement* Pipeline() const { return session_->Pipeline(); }
    const TPipelineSession& Session() const { return *session_; }
    TResumeState ResumeState() const { return resume_.State(); }

private:
    // Puts session in place of the current one and follows it.
    void Replace(std::unique_ptr<TPipelineSession> session);
    // Builds a new session from the description and rebinds the filters.
    HRESULT Rebuild();
    void SessionChanged();
    void TellStatus();

    // Resuming after a source failure (platform/gst/GstSourceResume.cpp).
    // A run the recorder asked for begins anew: its files are the first.
    void BeginRecording();
    // The recorder's stop: no more retries; empty continuations go; the
    // gaps are summed up in the log.
    void EndRecording();
    // The session ended by itself while recording.
    void SessionEnded(const TPipelineError& cause);
    // The source failed (again): the policy says when to retry, or that it gives up.
    void RetryOrGiveUp();
    void Retry();
    // Points the writers at where the recording goes on.
    bool PrepareWriters();
    // Looks at the counts: data from the source again, the writers quiet.
    void WatchData();
    void LookAtData();
    void RemoveEmptyContinuations();
    std::string WriterFiles() const { return session_->WriterFiles(); }

    std::unique_ptr<TPipelineSession> session_;
    // What Load read; each new session is built from it.
    std::string description_;
    // The pipeline's elements in description order, as the filters see them.
    std::vector<std::shared_ptr<TElementPlace>> places_;
    std::function<void()> listener_;
    bool recording_ = false;
    bool paused_ = false;

    TResumePolicy resume_;
    bool retrying_ = false;          // inside Retry's Run
    std::string failedSource_;       // the element whose failure is retried
    std::int64_t lastSourceBytes_ = 0;
    std::int64_t lastWritten_ = 0;
    PipelineClock::time_point lastGrowth_{};
    bool quiet_ = false;             // "No data into" has been said
    TMainLoopTimer retryTimer_;
    TMainLoopTimer dataTimer_;
};

// The pipeline behind a graph of this layer (for the graph tool's viewers
// and for tests); nullptr for any other object.
GstElement* PipelineOf(IUnknown* graph);
