// A pipeline element seen as a filter of the graph. Every element is an
// IBaseFilter; a file writer also answers IFileSinkFilter (its file name is
// the element's location) and IDumpByteCount (the bytes it has written).
//
// A filter stands for a place in the graph's description, not for one
// element: each run of the graph builds its pipeline anew and rebinds the
// place to the new element there, so a filter that the recorder keeps
// across runs always reaches the pipeline that runs.
#pragma once

#include "platform/com/DirectShow.h"
#include "platform/gst/GstRef.h"
#include "platform/os/UniqueFd.h"

#include <gst/gst.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The element at one place of the description, and for a file writer what
// the recording at that place has written. Main thread only.
struct TElementPlace {
    GstRef<GstElement> element;
    // The file the recorder named at its Run; the continuation files made
    // after it, in order (platform/gst/ContinuationFile.h); what the files
    // before the one written now hold (earlier continuations, or what an
    // appended file held).
    std::string firstFile;
    std::vector<std::string> continuations;
    std::int64_t earlierBytes = 0;
    // The newest continuation's lock (platform/gst/ContinuationFile.h):
    // held while this recording may still write it.
    UniqueFd continuationHeld;
    // What the file written now held before this run appended to it: the
    // part of earlierBytes that is in that file.
    std::int64_t appendedFrom = 0;
    // The highest count given for the recording: the answer never falls
    // while it goes on.
    std::int64_t reported = 0;
};

// A file writer is a sink element (no source pads, none it could make) with
// a writable text property "location": filesink, multifilesink, splitmuxsink.
bool IsFileWriter(GstElement* element);

ComPtr<IBaseFilter> MakeFilter(std::shared_ptr<TElementPlace> place);
