// SPDX-License-Identifier: GPL-2.0-or-later
// The first error a graph's pipeline posts, with the path of the element
// that posted it, as larkspan-graph try reports it. Seen on the bus as it is
// posted (a sync message), so it is known even when the layer takes the
// message off the bus to word a result code.
#pragma once

#include "platform/com/DirectShow.h"
#include "platform/gst/GstRef.h"

#include <optional>
#include <string>

class TFirstPipelineError {
public:
    // Watches the pipeline behind graph (a graph of platform/filtergraph) until this
    // goes away; nothing for any other object.
    explicit TFirstPipelineError(IUnknown* graph);
    ~TFirstPipelineError();
    TFirstPipelineError(const TFirstPipelineError&) = delete;
    TFirstPipelineError& operator=(const TFirstPipelineError&) = delete;

    struct TError {
        std::string path;     // "/GstPipeline:pipeline0/GstV4l2Src:v4l2src0"
        std::string message;  // "Cannot identify device '/dev/video99'."
    };
    // None while no error was posted.
    std::optional<TError> Error() const;

private:
    GstRef<GstBus> bus_;  // watched while this lives
    unsigned long handler_ = 0;
};
