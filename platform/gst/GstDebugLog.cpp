// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/gst/GstDebugLog.h"

#include "platform/gst/GstRef.h"
#include "platform/gst/LoggedCause.h"
#include "platform/log/LogText.h"
#include "platform/log/PlatformLog.h"

#include <cinttypes>
#include <cstdio>
#include <mutex>

namespace {

// Deeper than any pipeline's bins; a longer chain of parents is cut there.
constexpr std::size_t kDeepest = 64;

struct Route {
    // Lines below ERROR to standard error: false while GStreamer's own
    // handler writes them where GST_DEBUG_FILE says.
    bool detailToStderr = true;
    std::chrono::steady_clock::time_point installed = std::chrono::steady_clock::now();
};

Route& TheRoute()
{
    static Route route;
    return route;
}

std::string_view Text(const char* text)
{
    return text ? std::string_view(text) : std::string_view();
}

std::string_view BaseName(std::string_view file)
{
    const auto slash = file.find_last_of('/');
    return slash == std::string_view::npos ? file : file.substr(slash + 1);
}

// "0:00:01.234567890", as GStreamer's own handler writes the time.
void AppendElapsed(std::string& line, std::chrono::nanoseconds elapsed)
{
    const auto ns = static_cast<std::uint64_t>(elapsed.count() < 0 ? 0 : elapsed.count());
    char text[48];
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64 ".%09" PRIu64, ns / 3600000000000u,
                  ns / 60000000000u % 60, ns / 1000000000u % 60, ns % 1000000000u);
    line += text;
}

void AppendPointer(std::string& line, const void* pointer)
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", pointer);
    line += text;
}

// Puts "Type:name", with the separator GStreamer puts before it in a path,
// in front of path.
void PrependPathPart(std::string& path, GstObject* object)
{
    // Inserted in place, back to front: no string of its own per part.
    path.insert(0, Text(GST_OBJECT_NAME(object)));
    path.insert(0, 1, ':');
    path.insert(0, G_OBJECT_TYPE_NAME(object));
    path.insert(0, Text(GST_OBJECT_GET_CLASS(object)->path_string_separator));
}

// An object's lock if it is free at once, released at the end of the scope.
class TryLocked {
public:
    explicit TryLocked(GstObject* object) : lock_(GST_OBJECT_GET_LOCK(object))
    {
        if (!g_mutex_trylock(lock_))
            lock_ = nullptr;
    }
    ~TryLocked()
    {
        if (lock_)
            g_mutex_unlock(lock_);
    }
    TryLocked(const TryLocked&) = delete;
    TryLocked& operator=(const TryLocked&) = delete;
    bool Held() const { return lock_ != nullptr; }

private:
    GMutex* lock_;
};

std::string ObjectPath(GstObject* object)
{
    // The object itself is not referenced: it may be logging from its
    // dispose. Each parent is, under its child's lock, as
    // gst_object_get_parent does, while the walk reads it.
    std::string path;
    std::size_t parts = 0;
    bool cut = false;
    GstRef<GstObject> held;  // item, once it is a parent
    for (GstObject* item = object; item && !cut; ++parts) {
        if (parts == kDeepest) {
            cut = true;
            break;
        }
        GstRef<GstObject> parent;
        {
            const TryLocked locked(item);
            // Where it is held, perhaps by the thread logging: the name as
            // GStreamer's own handler reads it, and nothing above.
            PrependPathPart(path, item);
            if (locked.Held())
                parent = GstRef<GstObject>::Share(GST_OBJECT_PARENT(item));
            else
                cut = true;
        }
        // The item's reference goes only now, outside its lock.
        held = std::move(parent);
        item = held.get();
    }
    if (cut)
        path.insert(0, "...");
    return path;
}

// The line GstDebugLine escapes; each route escapes it on its own way out.
std::string RawLine(GstDebugLevel level, std::string_view category, std::string_view object,
                    std::string_view message, const GstDebugSource* source)
{
    // GStreamer pads the level's name to line its columns up.
    std::string_view levelName = Text(gst_debug_level_get_name(level));
    levelName = levelName.substr(0, levelName.find_last_not_of(' ') + 1);
    std::string line;
    // Room for the source's part too, so that the line is allocated once.
    line.reserve(16 + levelName.size() + category.size() + object.size() + message.size() +
                 (source ? 96 + source->file.size() + source->function.size() : 0));
    line += "GStreamer ";
    line += levelName;
    line += ' ';
    line += category;
    if (!object.empty()) {
        line += ' ';
        line += object;
    }
    line += ": ";
    line += message;
    if (source) {
        // Appended piece by piece: GCC 12 at -O3 takes a chain of
        // concatenations here for overlapping copies (-Wrestrict).
        line += " (";
        AppendElapsed(line, source->elapsed);
        line += ", thread ";
        AppendPointer(line, source->thread);
        line += ", ";
        line += source->file;
        line += ':';
        line += std::to_string(source->line);
        line += ' ';
        line += source->function;
        line += ')';
    }
    return line;
}

// On any thread that logs; GStreamer calls it only for what passes the
// category's threshold. The one tap on GStreamer's log: it also keeps the
// causes that platform/gst/LoggedCause.h reports.
void OnGstDebug(GstDebugCategory* category, GstDebugLevel level, const gchar* file, const gchar* function,
                gint line, GObject* object, GstDebugMessage* message, gpointer) noexcept
{
    try {
        const Route& route = TheRoute();
        const bool error = level <= GST_LEVEL_ERROR;
        if (!error && !route.detailToStderr)
            return;
        const std::string_view text = Text(gst_debug_message_get(message));
        if (error)
            KeepLoggedCause(level, object, text);
        const std::string_view name = Text(gst_debug_category_get_name(category));
        const std::string who = object ? GstDebugObjectName(object) : std::string(Text(gst_debug_message_get_id(message)));
        if (error) {
            // Escaped here too: the test seam takes the line as it is.
            PlatformLog::Add(GstDebugLine(level, name, who, text));
            return;
        }
        const GstDebugSource source{BaseName(Text(file)), line, Text(function), g_thread_self(),
                                    std::chrono::steady_clock::now() - route.installed};
        // Escaped once, on its way out: the flood's hot path.
        PlatformLog::AddToStderr(RawLine(level, name, who, text, &source));
    } catch (...) {
        // A lost line must not reach GStreamer.
    }
}

}  // namespace

void RouteGstDebugLog()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Route& route = TheRoute();
        route.installed = std::chrono::steady_clock::now();
        const char* file = g_getenv("GST_DEBUG_FILE");
        route.detailToStderr = !file || !*file;
        gst_debug_add_log_function(OnGstDebug, nullptr, nullptr);
        // Before gst_init this keeps GStreamer from installing its handler.
        if (route.detailToStderr)
            gst_debug_remove_log_function(gst_debug_log_default);
    });
}

std::string GstDebugLine(GstDebugLevel level, std::string_view category, std::string_view object,
                         std::string_view message, const GstDebugSource* source)
{
    return LogText(RawLine(level, category, object, message, source));
}

std::string GstDebugObjectName(GObject* object)
{
    if (!object)
        return {};
    // GStreamer's own naming of a message's object makes these checks on
    // it too, so whatever it passes as one bears them.
    if (GST_IS_OBJECT(object))
        return ObjectPath(GST_OBJECT_CAST(object));
    std::string name;
    if (G_IS_OBJECT(object)) {
        name = G_OBJECT_TYPE_NAME(object);
        name += '@';
    }
    AppendPointer(name, object);
    return name;
}
