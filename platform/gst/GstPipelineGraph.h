// The filter graph: a GStreamer pipeline behind IGraphBuilder (its filters),
// IPersistStream (loading it from a graph file's description) and
// IMediaControl (running and stopping it; platform/gst/GstMediaControl.cpp).
// A new graph holds an empty pipeline; Load puts the parsed one in its place.
//
// Every run starts on a pipeline that has never run: one that has run is
// built anew from the stored description before the next Run or Pause (the
// links to pads that appear at run time are made once per pipeline only).
// The graph object itself stays, so its running-object-table entry stays
// valid; its filters are rebound to the new elements at the same places in
// description order, and the file writers keep the file names set on them.
// A pipeline that a change of state leaves stuck (a writer opening a FIFO
// with no reader, a source blocked in a read) is let go and replaced at
// once, the same way. When its source fails while it records, the graph
// may run again on its own (IRecordingResume; platform/gst/GstSourceResume.cpp).
// Main thread only.
#pragma once

#include "platform/com/ComObject.h"
#include "platform/com/DirectShow.h"
#include "platform/com/RecordingResume.h"
#include "platform/gst/GstFilter.h"
#include "platform/gst/GstPipelineWatch.h"
#include "platform/gst/GstRef.h"
#include "platform/gst/MainLoopTimer.h"
#include "platform/gst/PipelineJobs.h"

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
    void SetResumeListener(std::function<void()> changed) override;
    bool WaitingForSource() const override { return resume_.waiting; }
    std::string FileWrittenFor(const std::string& first) const override;

    GstElement* Pipeline() const { return pipeline_.get(); }

private:
    // Puts pipeline in place of the current one, which goes to NULL first
    // unless it was let go.
    void Replace(GstRef<GstElement> pipeline, bool oldLetGo = false);
    // A pipeline that has run is replaced by a new one before it starts again.
    HRESULT MakeFresh();
    // Builds the pipeline anew from the description and rebinds the filters.
    HRESULT Rebuild(bool oldLetGo);
    // What every control call does first: handles what the bus holds and
    // replaces a pipeline that was let go; fresh: also one that is spent.
    HRESULT Prepare(bool fresh = true);
    // Leaves the pipeline to its helper and goes on with a new one.
    void LetGo();
    enum class TNullResult { Done, Failed, LetGo };
    // Takes the pipeline to NULL within the bound. One that does not get
    // there is logged and left to its helper; the caller replaces it.
    TNullResult ToNull();
    void Drain();
    // The bytes the file writers have written so far.
    std::int64_t WrittenBytes() const;

    // Resuming after a source failure (platform/gst/GstSourceResume.cpp).
    // A run the recorder asked for begins anew: its files are the first.
    void BeginResumeWatch();
    // Starts looking at the byte count (a run has started).
    void WatchData();
    // The watch heard a source fail: wait, then run again.
    void SourceFailed(const std::string& source, const std::string& cause);
    void ScheduleRetry();
    void Retry();
    // Points the writers at where the recording goes on.
    void PrepareWriters();
    // Looks at the byte count: data again after a retry, or none for long.
    void LookAtData();
    // The longest gap since a failure has passed: the recording ends here.
    bool GapTooLong();
    // Ends the recording after a gap without data from source since then.
    void EndAfterGap(const std::string& source, PipelineClock::time_point since);
    // The pipeline's sources by name, for a stall that names none.
    std::string SourceNames() const;
    void SetWaiting(bool waiting);
    // Stop: no more retries; the gaps are summed up in the log.
    void EndResume();
    std::string WriterFiles() const;

    GstRef<GstElement> pipeline_;
    std::unique_ptr<GstPipelineWatch> watch_;
    // What Load read; each fresh pipeline is built from it.
    std::string description_;
    // The pipeline's elements in description order, as the filters see them.
    std::vector<std::shared_ptr<TElementPlace>> places_;
    // The pipeline has left NULL since it was built.
    bool used_ = false;
    // Run succeeded and no Stop since: the recording needs a drain.
    bool started_ = false;
    // Pause came after Run: the pipeline runs on, the graph says paused.
    bool paused_ = false;

    struct TResume {
        bool on = false;
        bool watched = false;  // SetResume was called: stalls are logged too
        std::chrono::seconds maxGap{600};
        std::function<void()> listener;
        bool waiting = false;     // a source failed; no data since
        bool retrying = false;    // inside Retry's Run
        std::string source;       // the element that failed
        PipelineClock::time_point gapStart{};
        std::chrono::milliseconds backoff{1000};
        int gaps = 0;
        PipelineClock::duration lost{};
        std::vector<std::string> firstFiles;  // per place; empty for non-writers
        int continuation = 1;                 // the number of the current file
        std::int64_t bytesAtRetry = 0;
        std::int64_t lastBytes = 0;
        PipelineClock::time_point lastGrowth{};
        bool quiet = false;       // "no data" has been said
        bool ended = false;       // the longest gap passed: stopped for good
    } resume_;
    TMainLoopTimer retryTimer_;
    TMainLoopTimer dataTimer_;
};

// The pipeline behind a graph of this layer (for the graph tool's viewers
// and for tests); nullptr for any other object.
GstElement* PipelineOf(IUnknown* graph);
