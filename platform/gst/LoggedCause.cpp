// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/gst/LoggedCause.h"

#include <chrono>
#include <mutex>
#include <unordered_map>

namespace {

// souphttpsrc over libsoup 3 keeps a lost connection's text for its log.
constexpr const char* kExplainedInTheLog[] = {"souphttpsrc"};
// Enough for the elements of a few pipelines; past it the oldest go at once.
constexpr std::size_t kMostKept = 64;
// A line older than this explains no failure now: the element went on.
constexpr std::chrono::seconds kFresh{60};

struct Line {
    std::string text;
    std::chrono::steady_clock::time_point at;
};

struct Kept {
    std::mutex mutex;
    // By the element's address: an entry outlives its element only until
    // the next run forgets it.
    std::unordered_map<const void*, Line> lines;
};

Kept& TheKept()
{
    static Kept kept;
    return kept;
}

}  // namespace

void KeepLoggedCause(GstDebugLevel level, GObject* object, std::string_view text) noexcept
{
    if (level != GST_LEVEL_ERROR || !object || !GST_IS_ELEMENT(object) || text.empty())
        return;
    try {
        Kept& kept = TheKept();
        const std::lock_guard lock(kept.mutex);
        if (kept.lines.size() >= kMostKept)
            kept.lines.clear();
        kept.lines[object] = Line{std::string(text), std::chrono::steady_clock::now()};
    } catch (...) {
        // A lost explanation must not reach GStreamer.
    }
}

void WatchLoggedCauses()
{
    // The log's handler hears only what passes its category's threshold. The
    // categories of the elements that explain themselves only there log at
    // ERROR at least; they exist once their plugin is loaded.
    GSList* categories = gst_debug_get_all_categories();
    for (GSList* item = categories; item; item = item->next) {
        auto* category = static_cast<GstDebugCategory*>(item->data);
        for (const char* name : kExplainedInTheLog)
            if (g_strcmp0(gst_debug_category_get_name(category), name) == 0 &&
                gst_debug_category_get_threshold(category) < GST_LEVEL_ERROR)
                gst_debug_category_set_threshold(category, GST_LEVEL_ERROR);
    }
    g_slist_free(categories);
}

std::string LoggedCause(GstObject* element)
{
    Kept& kept = TheKept();
    const std::lock_guard lock(kept.mutex);
    const auto found = kept.lines.find(element);
    if (found == kept.lines.end() || std::chrono::steady_clock::now() - found->second.at > kFresh)
        return {};
    return found->second.text;
}

void ForgetLoggedCauses()
{
    Kept& kept = TheKept();
    const std::lock_guard lock(kept.mutex);
    kept.lines.clear();
}
