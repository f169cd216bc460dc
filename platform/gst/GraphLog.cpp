/*
 * Holds one process-wide pair of callbacks for pipeline messages. SetGraphLog replaces both under
 * a mutex, while Add and WarningsWanted copy the one they need under it and call the copy after
 * unlocking.
 */
#include "platform/gst/GraphLog.h"

#include "platform/gst/FilterGraph.h"

#include <mutex>

namespace {

struct Sink {
    std::mutex mutex;
    std::function<void(const std::string&)> addLine;
    std::function<bool()> warningsWanted;
};

Sink& TheSink()
{
    static Sink sink;
    return sink;
}

}  // namespace

void SetGraphLog(std::function<void(const std::string&)> addLine, std::function<bool()> warningsWanted)
{
    Sink& sink = TheSink();
    std::lock_guard lock(sink.mutex);
    sink.addLine = std::move(addLine);
    sink.warningsWanted = std::move(warningsWanted);
}

namespace GraphLog {

bool Add(const std::string& line)
{
    std::function<void(const std::string&)> addLine;
    {
        Sink& sink = TheSink();
        std::lock_guard lock(sink.mutex);
        // Calling the copy unlocked lets a callback log or call SetGraphLog without deadlock; a
        // replaced callback may therefore still run briefly afterwards.
        addLine = sink.addLine;
    }
    if (!addLine)
        return false;
    addLine(line);
    return true;
}

bool WarningsWanted()
{
    std::function<bool()> wanted;
    {
        Sink& sink = TheSink();
        std::lock_guard lock(sink.mutex);
        wanted = sink.warningsWanted;
    }
    return wanted && wanted();
}

}  // namespace GraphLog
