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
// Main thread only.
#pragma once

#include "platform/com/ComObject.h"
#include "platform/com/DirectShow.h"
#include "platform/gst/GstFilter.h"
#include "platform/gst/GstPipelineWatch.h"
#include "platform/gst/GstRef.h"

#include <memory>
#include <string>
#include <vector>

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
    // A pipeline that has run is replaced by a new one before it starts again.
    HRESULT MakeFresh();
    void Drain();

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
};

// The pipeline behind a graph of this layer (for the graph tool's viewers
// and for tests); nullptr for any other object.
GstElement* PipelineOf(IUnknown* graph);
