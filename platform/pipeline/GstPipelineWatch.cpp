// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/pipeline/GstPipelineWatch.h"

#include "platform/gst/BinWalk.h"
#include "platform/log/PlatformLog.h"
#include "platform/gst/FileWriter.h"
#include "platform/gst/LoggedCause.h"
#include "platform/gst/ElementProperties.h"
#include "platform/gst/WrittenExtent.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include <cstring>
#include <string_view>

namespace {

// An element with nothing downstream: a writer, or another sink.
bool IsEndOfTheLine(GstObject* source)
{
    return !source || !GST_IS_ELEMENT(source) || GST_ELEMENT(source)->numsrcpads == 0;
}

// The element's own explanation: GStreamer's debug text is "where: path:\n"
// followed by it; the part before names only the source code and the
// element, whose name may hold a line break of its own.
std::string Reason(const gchar* debug, const std::string& path)
{
    if (!debug)
        return {};
    const std::string_view text(debug);
    std::size_t start = text.find(path + ":\n");
    if (start != std::string_view::npos) {
        start += path.size() + 2;
    } else if (start = text.find('\n'); start != std::string_view::npos) {
        ++start;
    } else {
        return {};
    }
    std::string reason(text.substr(start));
    for (char& c : reason)
        if (c == '\n' || c == '\r')
            c = ' ';
    return reason;
}

// "MESSAGE (REASON)" of an error or warning message.
std::string Describe(GstMessage* message, std::string* source)
{
    GErrorOut error;
    gchar* debugText = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        gst_message_parse_error(message, error.put(), &debugText);
    else
        gst_message_parse_warning(message, error.put(), &debugText);
    const GCharPtr debug(debugText);
    // The path, as gst-launch-1.0 prints it: an element's own name need not
    // be unique across nested bins.
    GstObject* from = GST_MESSAGE_SRC(message);
    const std::string path = from && GST_IS_ELEMENT(from) ? ElementPath(GST_ELEMENT(from)) : "the pipeline";
    if (source)
        *source = path;
    std::string text = error.message();
    if (const std::string reason = Reason(debug.get(), path); !reason.empty())
        text += " (" + reason + ")";
    return text;
}

// An element that posts only a generic error may have logged why
// (platform/gst/LoggedCause.h).
std::string WithLoggedCause(const std::string& text, GstObject* source)
{
    const std::string cause = LoggedCause(source);
    return cause.empty() ? text : text + "; " + cause;
}

// A writer that failed (a full disk) counts no more than its file holds.
void NoteWriteFailure(GstObject* source)
{
    if (!source || !GST_IS_ELEMENT(source) || !IsFileWriter(GST_ELEMENT(source)))
        return;
    if (GstRef<GstPad> pad = SinkPadOf(GST_ELEMENT(source)))
        MarkWriteFailed(pad.get());
}

// A source, or a demuxer that reads what one sends: its failure is the
// stream's, not the recording's.
bool IsSourceSide(GstObject* source)
{
    if (!source || !GST_IS_ELEMENT(source) || IsEndOfTheLine(source))
        return false;
    GstElement* element = GST_ELEMENT(source);
    if (element->numsinkpads == 0)
        return true;
    GstElementFactory* factory = gst_element_get_factory(element);
    const gchar* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    return klass && (std::strstr(klass, "Source") || std::strstr(klass, "Demux"));
}

// Qt drives GLib sources only through its GLib event dispatcher; without it
// (QT_NO_GLIB set) no bus watch ever runs. Said once per process.
void CheckMainLoopRunsGLib()
{
    static bool said = false;
    QCoreApplication* app = QCoreApplication::instance();
    if (said || !app)
        return;  // no event loop at all (the graph tool) runs no pipeline
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(app->thread());
    if (dispatcher && !dispatcher->inherits("QEventDispatcherGlib")) {
        PlatformLog::Add("Pipeline messages are not watched: the event loop runs without GLib (is QT_NO_GLIB "
                         "set?); pipeline errors show only when the graph is run, paused or stopped");
        said = true;
    }
}

}  // namespace

GstPipelineWatch::GstPipelineWatch(GstElement* pipeline)
    : bus_(GstRef<GstBus>::Adopt(gst_element_get_bus(pipeline)))
{
    CheckMainLoopRunsGLib();
    WatchLoggedCauses();
    if (!bus_)
        return;
    watching_ = gst_bus_add_watch_full(bus_.get(), G_PRIORITY_DEFAULT, OnBusMessage, this, nullptr) != 0;
    gst_bus_set_sync_handler(bus_.get(), OnPosted, nullptr, nullptr);
}

GstPipelineWatch::~GstPipelineWatch()
{
    if (!bus_)
        return;
    gst_bus_set_sync_handler(bus_.get(), nullptr, nullptr, nullptr);
    if (watching_)
        gst_bus_remove_watch(bus_.get());
}

// On the thread that posts: a size asked for before the error reaches the
// main thread already counts only what is in the file.
GstBusSyncReply GstPipelineWatch::OnPosted(GstBus*, GstMessage* message, gpointer) noexcept
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        NoteWriteFailure(GST_MESSAGE_SRC(message));
    return GST_BUS_PASS;
}

gboolean GstPipelineWatch::OnBusMessage(GstBus*, GstMessage* message, gpointer self) noexcept
{
    try {
        static_cast<GstPipelineWatch*>(self)->Handle(message, nullptr);
    } catch (...) {
        // A lost log line must not end the watch.
    }
    return G_SOURCE_CONTINUE;
}

void GstPipelineWatch::Handle(GstMessage* message, TEndOfStreamWait* wait)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        std::string source;
        const std::string text = Describe(message, &source);
        PlatformLog::Add("Pipeline error from " + source + ": " + text);
        const bool endOfTheLine = IsEndOfTheLine(GST_MESSAGE_SRC(message));
        if (wait) {
            wait->errorSeen = true;
            wait->writerFailed = wait->writerFailed || endOfTheLine;
            break;
        }
        TPipelineError error{source, WithLoggedCause(text, GST_MESSAGE_SRC(message)), TFailedSide::Other};
        if (endOfTheLine)
            error.side = TFailedSide::Writer;
        else if (IsSourceSide(GST_MESSAGE_SRC(message)))
            error.side = TFailedSide::Source;
        if (onError_)
            onError_(error);
        break;
    }
    case GST_MESSAGE_WARNING:
        if (PlatformLog::WarningsWanted()) {
            std::string source;
            const std::string text = Describe(message, &source);
            PlatformLog::Add("Pipeline warning from " + source + ": " + text);
        }
        break;
    case GST_MESSAGE_EOS:
        if (wait)
            wait->ended = true;
        else if (onEndOfStream_)
            onEndOfStream_();
        break;
    default:
        break;
    }
}

void GstPipelineWatch::HandlePending()
{
    if (!bus_)
        return;
    while (GstMessagePtr message{gst_bus_pop(bus_.get())})
        Handle(message.get(), nullptr);
}

GstPipelineWatch::TEndOfStreamWait GstPipelineWatch::WaitForEndOfStream(Clock::time_point deadline)
{
    TEndOfStreamWait wait;
    if (!bus_)
        return wait;
    const auto wanted = static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING | GST_MESSAGE_EOS);
    while (!wait.ended && !wait.writerFailed) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        GstMessagePtr message(gst_bus_timed_pop_filtered(bus_.get(), static_cast<GstClockTime>(left), wanted));
        if (!message)
            break;
        Handle(message.get(), &wait);
    }
    return wait;
}

std::optional<std::string> GstPipelineWatch::TakeError()
{
    if (!bus_)
        return std::nullopt;
    GstMessagePtr message(gst_bus_pop_filtered(bus_.get(), GST_MESSAGE_ERROR));
    while (GstMessagePtr{gst_bus_pop(bus_.get())}) {
    }
    if (!message)
        return std::nullopt;
    return Describe(message.get(), nullptr);
}
