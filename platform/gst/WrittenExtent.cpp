// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/gst/WrittenExtent.h"

#include "platform/gst/ThreadSanitizerHandOff.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace {

// Written by the streaming thread, read and reset by the main thread.
struct Extent {
    std::mutex mutex;
    // Offset where the next buffer lands; it may fall back below highest when the writer returns
    // to earlier bytes.
    std::int64_t position = 0;
    std::int64_t highest = 0;
    bool failed = false;

    // Leaves highest alone, since a move writes nothing; only Advance can raise it.
    void MoveTo(std::int64_t offset)
    {
        std::lock_guard lock(mutex);
        position = offset;
    }
    void Advance(std::int64_t bytes)
    {
        std::lock_guard lock(mutex);
        position += bytes;
        // With 1000 bytes written, a move to 40 and an 8-byte buffer give position 48, while
        // highest stays 1000.
        highest = std::max(highest, position);
    }
    // A new stream, or a new file: the writer starts at its file's end again.
    void Restart()
    {
        std::lock_guard lock(mutex);
        position = 0;
        highest = 0;
        failed = false;
    }
    void Fail()
    {
        std::lock_guard lock(mutex);
        failed = true;
    }
    bool Failed()
    {
        std::lock_guard lock(mutex);
        return failed;
    }
    void CopyFrom(Extent& other)
    {
        // Takes both mutexes without risk of deadlock, but other must not be this object, or one
        // mutex would be locked twice.
        std::scoped_lock lock(mutex, other.mutex);
        position = other.position;
        highest = other.highest;
        failed = other.failed;
    }
    std::int64_t Highest()
    {
        std::lock_guard lock(mutex);
        return highest;
    }
};

GQuark ExtentQuark()
{
    static const GQuark quark = g_quark_from_static_string("larkspan-written-extent");
    return quark;
}

// Null for a null pad and for an untracked one alike, so callers need a single check.
Extent* ExtentOf(GstPad* pad)
{
    return pad ? static_cast<Extent*>(g_object_get_qdata(G_OBJECT(pad), ExtentQuark())) : nullptr;
}

GstPadProbeReturn OnSinkData(GstPad*, GstPadProbeInfo* info, gpointer data) noexcept
{
    auto* extent = static_cast<Extent*>(data);
    AcceptHandOff(extent);
    // The probe macros only cast the probe's data, so buffers and lists must be ruled out before
    // it is read as an event.
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        // The probe runs before the writer handles the buffer, so bytes count even if writing them
        // then fails.
        extent->Advance(static_cast<std::int64_t>(gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info))));
    } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        extent->Advance(static_cast<std::int64_t>(gst_buffer_list_calculate_size(GST_PAD_PROBE_INFO_BUFFER_LIST(info))));
    } else if (GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info)) {
        if (GST_EVENT_TYPE(event) == GST_EVENT_STREAM_START) {
            extent->Restart();
        } else if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
            const GstSegment* segment = nullptr;
            gst_event_parse_segment(event, &segment);
            // Segments in other formats, such as time, hold no file offset, and a start of -1
            // means unknown; both leave position as it is.
            if (segment && segment->format == GST_FORMAT_BYTES && segment->start != static_cast<guint64>(-1))
                extent->MoveTo(static_cast<std::int64_t>(segment->start));
        }
    }
    return GST_PAD_PROBE_OK;
}

void DeleteExtent(gpointer data) { std::unique_ptr<Extent>(static_cast<Extent*>(data)); }

}  // namespace

void TrackWrittenExtent(GstPad* sinkPad)
{
    // A second probe on the same pad would count each buffer twice.
    if (!sinkPad || ExtentOf(sinkPad))
        return;
    // The pad owns the tracker: it outlives every probe call on that pad.
    Extent* extent = std::make_unique<Extent>().release();
    g_object_set_qdata_full(G_OBJECT(sinkPad), ExtentQuark(), extent, DeleteExtent);
    // The streaming thread finds it through the probe, under the pad's lock.
    AnnounceHandOff(extent);
    // No destroy callback is passed: the pad's qdata already frees the tracker, and a second owner
    // would free it twice.
    gst_pad_add_probe(sinkPad,
                      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                                   GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      OnSinkData, extent, nullptr);
}

// A tracked pad that has received nothing gives 0, not none.
std::optional<std::int64_t> WrittenExtent(GstPad* sinkPad)
{
    Extent* extent = ExtentOf(sinkPad);
    if (!extent)
        return std::nullopt;
    return extent->Highest();
}

// Clears the failure mark along with the counts.
void ResetWrittenExtent(GstPad* sinkPad)
{
    if (Extent* extent = ExtentOf(sinkPad))
        extent->Restart();
}

void MarkWriteFailed(GstPad* sinkPad)
{
    if (Extent* extent = ExtentOf(sinkPad))
        extent->Fail();
}

bool WriteFailed(GstPad* sinkPad)
{
    Extent* extent = ExtentOf(sinkPad);
    return extent && extent->Failed();
}

void CopyWrittenExtent(GstPad* from, GstPad* to)
{
    Extent* source = ExtentOf(from);
    Extent* target = ExtentOf(to);
    // Both pads must be tracked beforehand. The copy carries position and the failure mark too,
    // and a later stream-start on the target clears it.
    if (source && target && source != target)
        target->CopyFrom(*source);
}
