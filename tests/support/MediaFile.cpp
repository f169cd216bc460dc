// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/MediaFile.h"

#include <gst/pbutils/pbutils.h>

#include <stdexcept>

namespace larkspan::test {

// Measures recorded files in two independent ways and judges the result. MediaDurationSeconds asks
// GStreamer in process, ProbeMedia runs ffprobe and searches its JSON as text, and both leave the
// duration at -1 when they find none. DurationWithin then compares a duration with a measured
// span.
double MediaDurationSeconds(const std::string& path)
{
    GError* error = nullptr;
    GstDiscoverer* discoverer = gst_discoverer_new(10 * GST_SECOND, &error);
    if (!discoverer) {
        g_clear_error(&error);
        return -1;
    }
    gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
    GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri, &error);
    double seconds = -1;
    if (info && gst_discoverer_info_get_result(info) == GST_DISCOVERER_OK) {
        const GstClockTime duration = gst_discoverer_info_get_duration(info);
        // Clock times are in nanoseconds: 2500000000 becomes 2.5 s.
        if (GST_CLOCK_TIME_IS_VALID(duration) && duration > 0)
            seconds = static_cast<double>(duration) / GST_SECOND;
    }
    if (info)
        g_object_unref(info);
    g_clear_error(&error);
    g_free(uri);
    g_object_unref(discoverer);
    return seconds;
}

ProbedMedia ProbeMedia(const std::string& path)
{
    std::string json;
    ProbedMedia media;
    if (RunProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration:stream=codec_type", "-of", "json", path},
                   &json) != 0)
        return media;
    // A plain text match, so it relies on ffprobe's single space after the colon.
    media.video = json.find("\"codec_type\": \"video\"") != std::string::npos;
    const std::string key = "\"duration\": \"";
    if (const auto at = json.find(key); at != std::string::npos) {
        try {
            // stod stops at the closing quote: from 2.040000" it reads 2.04. It throws when no
            // number comes first.
            media.duration = std::stod(json.substr(at + key.size()));
        } catch (const std::exception&) {
            media.duration = -1;
        }
    }
    return media;
}

::testing::AssertionResult DurationWithin(double duration, const TakeSpan& span, double slack)
{
    // Both ends count: a span of 2 to 3 s with a slack of 1.5 accepts 0.5 to 4.5 s.
    if (duration >= span.atLeast - slack && duration <= span.atMost + slack)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "a duration of " << duration << " s, where the clock says at least "
                                         << span.atLeast << " s and at most " << span.atMost << " s were recorded, give or take "
                                         << slack << " s";
}

}  // namespace larkspan::test
