// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/MediaReport.h"

#include "platform/glib/GObjectPtr.h"

#include <gst/pbutils/pbutils.h>

#include <string_view>

namespace {

// Reads a media file with GStreamer's discoverer and turns the findings into plain values and
// text. ReadMedia makes a URI of the path, blocks while the discoverer works, and then either
// returns early with error set or marks the report as read and fills in the duration and the
// streams. StreamText words one stream. The deleters let unique_ptr release the list and the caps
// on each way out.
struct StreamListFree {
    // Frees the list and drops the reference held on each stream info; g_list_free alone would
    // leak those.
    void operator()(GList* list) const { gst_discoverer_stream_info_list_free(list); }
};
struct CapsUnref {
    void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};

// "video: video/x-h264, 160x120": the kind, the media type and what a
// reader asks first of it.
std::string StreamText(GstDiscovererStreamInfo* stream)
{
    std::string text = gst_discoverer_stream_info_get_stream_type_nick(stream);
    const std::unique_ptr<GstCaps, CapsUnref> caps(gst_discoverer_stream_info_get_caps(stream));
    // Caps may be absent, and empty or ANY caps have size 0, so structure 0 is read only after
    // both tests.
    if (caps && gst_caps_get_size(caps.get()) > 0)
        text += std::string(": ") + gst_structure_get_name(gst_caps_get_structure(caps.get(), 0));
    // A stream that is neither video nor audio, such as subtitles, keeps just its kind and media
    // type.
    if (GST_IS_DISCOVERER_VIDEO_INFO(stream)) {
        const auto* video = GST_DISCOVERER_VIDEO_INFO(stream);
        text += ", " + std::to_string(gst_discoverer_video_info_get_width(video)) + "x" +
                std::to_string(gst_discoverer_video_info_get_height(video));
    } else if (GST_IS_DISCOVERER_AUDIO_INFO(stream)) {
        const auto* audio = GST_DISCOVERER_AUDIO_INFO(stream);
        text += ", " + std::to_string(gst_discoverer_audio_info_get_channels(audio)) + " channels, " +
                std::to_string(gst_discoverer_audio_info_get_sample_rate(audio)) + " Hz";
    }
    return text;
}

}  // namespace

TMediaReport ReadMedia(const std::string& path)
{
    TMediaReport report;
    GErrorOut error;
    // The discoverer takes URIs, not file names; a relative path is resolved against the current
    // directory here.
    const GCharPtr uri(gst_filename_to_uri(path.c_str(), error.put()));
    if (!uri) {
        report.error = error.message();
        return report;
    }
    // The timeout is in nanoseconds. The text for GST_DISCOVERER_TIMEOUT below spells out the same
    // 10 s, so change both together.
    const GObjectPtr<GstDiscoverer> discoverer(gst_discoverer_new(10 * GST_SECOND, error.put()));
    if (!discoverer) {
        report.error = error.message();
        return report;
    }
    GErrorOut discoverError;
    const GObjectPtr<GstDiscovererInfo> info(
        gst_discoverer_discover_uri(discoverer.get(), uri.get(), discoverError.put()));
    // No info at all counts as an error, so the code after this check can use info freely.
    const GstDiscovererResult result = info ? gst_discoverer_info_get_result(info.get()) : GST_DISCOVERER_ERROR;
    if (result != GST_DISCOVERER_OK) {
        // The discoverer's own words come first; the result code picks a text only when it gave
        // none.
        report.error = discoverError ? discoverError.message()
                       : result == GST_DISCOVERER_TIMEOUT ? "it took longer than 10 s to read"
                       : result == GST_DISCOVERER_MISSING_PLUGINS ? "no GStreamer plug-in reads it"
                                                                   : "it cannot be read";
        return report;
    }
    report.read = true;
    const GstClockTime duration = gst_discoverer_info_get_duration(info.get());
    // An unknown or zero duration leaves the report's -1. The cast comes before the division to
    // keep the fraction: 2500000000 ns gives 2.5, where whole numbers would give 2.
    if (GST_CLOCK_TIME_IS_VALID(duration) && duration > 0)
        report.durationSeconds = static_cast<double>(duration) / GST_SECOND;
    // The container itself is no stream of its own.
    const std::unique_ptr<GList, StreamListFree> streams(gst_discoverer_info_get_stream_list(info.get()));
    for (GList* item = streams.get(); item; item = item->next) {
        auto* stream = static_cast<GstDiscovererStreamInfo*>(item->data);
        if (!GST_IS_DISCOVERER_CONTAINER_INFO(stream))
            report.streams.push_back(StreamText(stream));
    }
    return report;
}
