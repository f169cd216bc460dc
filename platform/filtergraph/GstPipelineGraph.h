// SPDX-License-Identifier: GPL-2.0-or-later
// The filter graph: the recorder's interfaces on one recording
// (platform/recording/Recording.h), which owns the pipelines behind them.
// IGraphBuilder (its filters), IPersistStream (loading it from a graph
// file's description), IMediaControl (running and stopping it;
// platform/filtergraph/GstMediaControl.cpp) and IRecordingResume (going on after its
// source fails, and what its recording does).
//
// The graph object itself stays across runs, so its running-object-table
// entry stays valid; its filters stand for places in the description and are
// rebound to the new elements at the same places, and the file writers keep
// the file names and counts set on them. Main thread only.
#pragma once

#include "platform/com/ComObject.h"
#include "platform/com/DirectShow.h"
#include "platform/com/RecordingResume.h"
#include "platform/recording/Recording.h"

#include <cstdint>
#include <string>
#include <vector>

class TGstPipelineGraph final
    : public ComObject<IGraphBuilder, IPersistStream, IMediaControl, IRecordingResume> {
public:
    TGstPipelineGraph() = default;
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
    void SetStatusListener(std::function<void(const TRecordingAccount&)> changed) override;
    TRecordingStatus RecordingStatus() const override { return recording_.Status(); }
    TRecordingAccount RecordingAccount() const override { return recording_.Account(); }
    std::vector<std::string> RecordingFiles(const std::string& first) const override;

    GstElement* Pipeline() const { return recording_.Pipeline(); }
    const TPipelineSession& Session() const { return recording_.Session(); }
    TResumeState ResumeState() const { return recording_.ResumeState(); }
    const TRecording& Recording() const { return recording_; }
    TRecording& Recording() { return recording_; }

private:
    TRecording recording_;
};

// The pipeline behind a graph of this layer (for the graph tool's viewers
// and for tests); nullptr for any other object.
GstElement* PipelineOf(IUnknown* graph);
