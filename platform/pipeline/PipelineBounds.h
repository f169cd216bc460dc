// SPDX-License-Identifier: GPL-2.0-or-later
// How long the main thread waits for a pipeline. Each bound is written here
// once; the messages that report a passed bound print it with BoundText.
#pragma once

#include "platform/text/DurationText.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

struct TPipelineBounds {
    // A change of state: a writer opening its file, a source its device, a
    // pipeline going to NULL while a streaming thread is blocked.
    std::chrono::milliseconds stateChange{5000};
    // End-of-stream at a stop, when nothing more is written meanwhile.
    std::chrono::milliseconds drain{5000};
    // End-of-stream at a stop while the writers' byte count still grows.
    std::chrono::milliseconds drainCap{20000};
    // End-of-stream after an error upstream of the writers.
    std::chrono::milliseconds finish{3000};
    // No data into the writers for this long while recording is said in
    // the log (and that it came again).
    std::chrono::milliseconds quiet{10000};
};

// The bounds in force: the ones above unless a test has set its own.
const TPipelineBounds& PipelineBounds();

// "drain=1000,finish=500": the bounds named (stateChange, drain, drainCap,
// finish, quiet), each in milliseconds from 1 to 3600000, over `base`.
// None, with a message in error, for any other text.
std::optional<TPipelineBounds> ParsePipelineBounds(std::string_view text, const TPipelineBounds& base,
                                                   std::string& error);

// Test seam only: while an instance lives, the bounds are `bounds`.
class TPipelineBoundsForTesting {
public:
    explicit TPipelineBoundsForTesting(const TPipelineBounds& bounds);
    ~TPipelineBoundsForTesting();
    TPipelineBoundsForTesting(const TPipelineBoundsForTesting&) = delete;
    TPipelineBoundsForTesting& operator=(const TPipelineBoundsForTesting&) = delete;

private:
    TPipelineBounds previous_;
};
