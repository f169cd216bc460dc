/*
 * Turns the messages on a pipeline's bus into log lines and two flags, one for an error and one
 * for end-of-stream. Messages arrive by the GLib watch, or are popped directly by HandlePending
 * and WaitFor; these routes meet in Handle, which also shuts the pipeline down on an error.
 * TakeError bypasses Handle: it gives the error's text to its caller instead of the log. The flags
 * stay set until Reset, so a caller can read them after the message itself is gone.
 */
#include "platform/gst/GstPipelineWatch.h"

#include "platform/gst/GraphLog.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include <cstring>

namespace {

// The element's own explanation: GStreamer's debug text is "where: path:\n"
// followed by it; the part before the line break names only the source code.
std::string Reason(const gchar* debug)
{
    // Without debug text or a line break the result is empty, and Describe then leaves out the
    // brackets.
    if (!debug)
        return {};
    const char* newline = std::strchr(debug, '\n');
    if (!newline)
        return {};
    std::string reason(newline + 1);
    // Further line breaks become spaces, so "a\nb" is logged as "a b" on one line.
    for (char& c : reason)
        if (c == '\n' || c == '\r')
            c = ' ';
    return reason;
}

// "MESSAGE (REASON)" of an error or warning message.
std::string Describe(GstMessage* message, std::string* source)
{
    // Both parse calls hand over copies that the caller must free, hence the owning wrappers.
    // Anything but an error is parsed as a warning, so only these two types may be passed in.
    GErrorOut error;
    gchar* debugText = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        gst_message_parse_error(message, error.put(), &debugText);
    else
        gst_message_parse_warning(message, error.put(), &debugText);
    const GCharPtr debug(debugText);
    std::string text = error.message();
    if (const std::string reason = Reason(debug.get()); !reason.empty())
        text += " (" + reason + ")";
    if (source) {
        GCharPtr name(GST_MESSAGE_SRC(message) ? gst_object_get_name(GST_MESSAGE_SRC(message)) : nullptr);
        *source = name ? name.get() : "the pipeline";
    }
    return text;
}

// Qt drives GLib sources only through its GLib event dispatcher; without it
// (QT_NO_GLIB set) no bus watch ever runs.
// (said once per process).
void CheckMainLoopRunsGLib()
{
    static bool said = false;
    QCoreApplication* app = QCoreApplication::instance();
    if (said || !app)
        return;  // no event loop at all (the graph tool) runs no pipeline
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(app->thread());
    // Takes the result of Add, so if that is false the next watch built tries again.
    if (dispatcher && !dispatcher->inherits("QEventDispatcherGlib"))
        said = GraphLog::Add("Pipeline messages are not watched: the event loop runs without GLib (is QT_NO_GLIB "
                             "set?); pipeline errors show only when the graph is run, paused or stopped");
}

}  // namespace

GstPipelineWatch::GstPipelineWatch(GstElement* pipeline)
    : pipeline_(pipeline), bus_(GstRef<GstBus>::Adopt(gst_element_get_bus(pipeline)))
{
    CheckMainLoopRunsGLib();
    // The bus keeps a bare pointer to this object, so the destructor must remove the watch. Adding
    // fails if the bus already has one; watching_ then stays false and the destructor leaves that
    // other watch alone.
    if (bus_)
        watching_ = gst_bus_add_watch_full(bus_.get(), G_PRIORITY_DEFAULT, OnBusMessage, this, nullptr) != 0;
}

GstPipelineWatch::~GstPipelineWatch()
{
    if (watching_)
        gst_bus_remove_watch(bus_.get());
}

gboolean GstPipelineWatch::OnBusMessage(GstBus*, GstMessage* message, gpointer self) noexcept
{
    try {
        static_cast<GstPipelineWatch*>(self)->Handle(message);
    } catch (...) {
        // A lost log line must not end the watch.
    }
    // Any other return value would remove the watch after this message.
    return G_SOURCE_CONTINUE;
}

void GstPipelineWatch::Handle(GstMessage* message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        std::string source;
        const std::string text = Describe(message, &source);
        GraphLog::Add("Pipeline error from " + source + ": " + text);
        errorPosted_ = true;
        // Going to NULL makes a pipeline flush its bus by default, so messages still queued behind
        // the error are normally dropped.
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        break;
    }
    case GST_MESSAGE_WARNING:
        if (GraphLog::WarningsWanted()) {
            std::string source;
            const std::string text = Describe(message, &source);
            GraphLog::Add("Pipeline warning from " + source + ": " + text);
        }
        break;
    case GST_MESSAGE_EOS:
        endOfStream_ = true;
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
        Handle(message.get());
}

GstMessageType GstPipelineWatch::WaitFor(GstMessageType until, Clock::time_point deadline)
{
    if (!bus_)
        return GST_MESSAGE_UNKNOWN;
    // Errors, warnings and end-of-stream are popped even when not asked for, so that Handle can
    // log or note them; other types are discarded by the filtered pop.
    const auto wanted = static_cast<GstMessageType>(until | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING | GST_MESSAGE_EOS);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
        // The cast below is to an unsigned type: -1 would become GST_CLOCK_TIME_NONE and wait
        // forever.
        if (left <= 0)
            return GST_MESSAGE_UNKNOWN;
        GstMessagePtr message(gst_bus_timed_pop_filtered(bus_.get(), static_cast<GstClockTime>(left), wanted));
        if (!message)
            return GST_MESSAGE_UNKNOWN;
        const GstMessageType type = GST_MESSAGE_TYPE(message.get());
        Handle(message.get());
        // After an error nothing more will come.
        if ((type & until) || type == GST_MESSAGE_ERROR)
            return type;
    }
}

std::optional<std::string> GstPipelineWatch::TakeError()
{
    if (!bus_)
        return std::nullopt;
    // The filtered pop discards whatever stood before the first error. With no error the queue
    // ends up empty all the same, and an end-of-stream in it goes unnoted.
    GstMessagePtr message(gst_bus_pop_filtered(bus_.get(), GST_MESSAGE_ERROR));
    while (GstMessagePtr{gst_bus_pop(bus_.get())}) {
    }
    if (!message)
        return std::nullopt;
    errorPosted_ = true;
    return Describe(message.get(), nullptr);
}

void GstPipelineWatch::Reset()
{
    errorPosted_ = false;
    endOfStream_ = false;
}
