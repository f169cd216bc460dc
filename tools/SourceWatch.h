// SPDX-License-Identifier: GPL-2.0-or-later
// What each source of a tried graph gave: the buffers that left its source
// pads, counted from before the graph runs, so that larkspan-graph try can
// name the source that brought nothing.
#pragma once

#include "platform/com/DirectShow.h"
#include "platform/gst/GstRef.h"

#include <cstdint>
#include <string>
#include <vector>

struct TWatchedSource;  // tools/SourceWatch.cpp

class TSourceWatch {
public:
    // Watches the sources of the pipeline behind graph (a graph of
    // platform/gst), their pads added later included; nothing for any other
    // object.
    explicit TSourceWatch(IUnknown* graph);
    ~TSourceWatch();
    TSourceWatch(const TSourceWatch&) = delete;
    TSourceWatch& operator=(const TSourceWatch&) = delete;

    struct TSource {
        GstRef<GstElement> element;
        std::string name;     // "udpsrc0"
        std::string factory;  // "udpsrc"
        std::string address;  // "udp://239.1.2.3:5000", a device or a file; empty when it tells none
        std::uint64_t buffers = 0;
    };
    // Each source with what it gave so far.
    std::vector<TSource> Sources() const;

private:
    std::vector<TWatchedSource*> watched_;  // owned by the process-wide store (SourceWatch.cpp)
};
