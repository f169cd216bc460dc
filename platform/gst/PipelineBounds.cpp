/*
 * Holds the bounds in one static object that PipelineBounds reads and the test class overwrites,
 * then restores.
 */
#include "platform/gst/PipelineBounds.h"

namespace {

// Main thread only, like every graph.
TPipelineBounds& Current()
{
    static TPipelineBounds bounds;
    return bounds;
}

}  // namespace

const TPipelineBounds& PipelineBounds() { return Current(); }

std::string BoundText(std::chrono::milliseconds bound)
{
    // Whole seconds only: 1500 gives "1500 ms", not "1.5 s".
    if (bound.count() % 1000 == 0)
        return std::to_string(bound.count() / 1000) + " s";
    return std::to_string(bound.count()) + " ms";
}

TPipelineBoundsForTesting::TPipelineBoundsForTesting(const TPipelineBounds& bounds) : previous_(Current())
{
    Current() = bounds;
}

// Nested instances must end in reverse order.
TPipelineBoundsForTesting::~TPipelineBoundsForTesting() { Current() = previous_; }
