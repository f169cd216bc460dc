// The filter graph: a GStreamer pipeline behind IGraphBuilder (its filters),
// IPersistStream (loading it from a graph file's description) and
// IMediaControl (running and stopping it; platform/gst/GstMediaControl.cpp).
// A new graph holds an empty pipeline; Load puts the parsed one in its place.
// Main thread only.
#pragma once

#include "platform/com/ComObject.h"
#include "platform/com/DirectShow.h"
#include "platform/gst/GstPipelineWatch.h"
#include "platform/gst/GstRef.h"

#include <memory>

class TGstPipelineGraph final : public ComObject<IGraphBuilder, IPersistStream, IMediaControl> {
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

    GstElement* Pipeline() const { return pipeline_.get(); }

private:
    void Replace(GstRef<GstElement> pipeline);
    void Drain();
    bool ReturnToPlaying(GstPipelineWatch::Clock::time_point deadline);

    GstRef<GstElement> pipeline_;
    std::unique_ptr<GstPipelineWatch> watch_;
    // Run succeeded and no Stop since: the recording needs a drain.
    bool started_ = false;
};

// The pipeline behind a graph of this layer (for the graph tool's viewers
// and for tests); nullptr for any other object.
GstElement* PipelineOf(IUnknown* graph);
