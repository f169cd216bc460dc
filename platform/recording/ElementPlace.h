// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "platform/gst/GstRef.h"
#include "platform/os/UniqueFd.h"

#include <gst/gst.h>

#include <cstdint>
#include <string>
#include <vector>

// The element at one place of the description, and for a file writer what
// the recording at that place has written. Main thread only.
struct TElementPlace {
    GstRef<GstElement> element;
    // The file the recorder named at its Run; the continuation files made
    // after it, in order (platform/recording/ContinuationFile.h); what the files
    // before the one written now hold (earlier continuations, or what an
    // appended file held).
    std::string firstFile;
    std::vector<std::string> continuations;
    std::int64_t earlierBytes = 0;
    // The newest continuation's lock (platform/recording/ContinuationFile.h):
    // held while this recording may still write it.
    UniqueFd continuationHeld;
    // What the file written now held before this run appended to it: the
    // part of earlierBytes that is in that file.
    std::int64_t appendedFrom = 0;
    // The highest count given for the recording: the answer never falls
    // while it goes on.
    std::int64_t reported = 0;
};
