// Resuming a recording whose source failed (platform/com/RecordingResume.h).
// All on the main thread: the watch reports the failure once the pipeline
// is at NULL, the retry waits on a main-loop timer, and the writers' byte
// count is looked at every quarter second while data is awaited, every
// second otherwise (which also tells a source that has gone quiet).
//
// Invariant: while resume_.waiting, nothing opens a writer's file but
// Retry, which has pointed each writer where the recording goes on (the
// same file appended, or the next one); a plain pause would empty the file.
#include "platform/gst/GstPipelineGraph.h"

#include "platform/gst/BinWalk.h"
#include "platform/gst/ContinuationFile.h"
#include "platform/log/PlatformLog.h"
#include "platform/gst/PipelineBounds.h"
#include "platform/gst/WrittenExtent.h"
#include "platform/text/SystemErrorText.h"

#include <algorithm>
#include <cstdio>

namespace {

using namespace std::chrono_literals;

// Waits between retries double up to the longest: 1, 2, 4, 8, 10, 10 s and so on.
constexpr std::chrono::milliseconds kFirstBackoff = 1000ms;
constexpr std::chrono::milliseconds kLongestBackoff = 10000ms;
constexpr std::chrono::milliseconds kLookWhileWaiting = 250ms;
constexpr std::chrono::milliseconds kLook = 1000ms;

// "3.2 s"
std::string Seconds(PipelineClock::duration span)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(span).count());
    return text;
}

std::string LocationOf(GstElement* writer)
{
    gchar* taken = nullptr;
    g_object_get(writer, "location", &taken, nullptr);
    // g_object_get hands out a copy, which GCharPtr frees; it is null while no location is set,
    // and that reads as "".
    const GCharPtr location(taken);
    return location ? location.get() : "";
}

bool CanAppend(GstElement* writer)
{
    // Asked of the class first, because setting a property the element lacks only logs a GLib
    // warning and the file would not be appended to.
    const GParamSpec* property = g_object_class_find_property(G_OBJECT_GET_CLASS(writer), "append");
    return property && property->value_type == G_TYPE_BOOLEAN && (property->flags & G_PARAM_WRITABLE);
}

GstRef<GstPad> SinkPadOf(GstElement* element)
{
    // The pad comes with a reference of its own, so it is adopted, not shared. It is empty for an
    // element without a pad named "sink"; callers check.
    return GstRef<GstPad>::Adopt(gst_element_get_static_pad(element, "sink"));
}

}  // namespace

void TGstPipelineGraph::SetResume(bool on, std::int32_t maxGapSeconds)
{
    resume_.on = on;
    // Set even when on is false: stalls are then still logged, but no retry is made and no gap
    // ends the recording.
    resume_.watched = true;
    // At least one second: with 0, GapTooLong would be true at the first failure and nothing would
    // be retried.
    resume_.maxGap = std::chrono::seconds(std::max<std::int32_t>(maxGapSeconds, 1));
}

void TGstPipelineGraph::SetResumeListener(std::function<void()> changed)
{
    resume_.listener = std::move(changed);
}

void TGstPipelineGraph::BeginResumeWatch()
{
    retryTimer_.Cancel();
    dataTimer_.Cancel();
    resume_.gaps = 0;
    resume_.lost = {};
    resume_.backoff = kFirstBackoff;
    // The first file counts as number 1, so the first continuation gets 2.
    resume_.continuation = 1;
    resume_.quiet = false;
    resume_.ended = false;
    resume_.source.clear();
    // Kept index for index with places_, with "" for an element that is no file writer.
    resume_.firstFiles.assign(places_.size(), std::string());
    for (std::size_t i = 0; i < places_.size(); ++i)
        if (IsFileWriter(places_[i]->element.get()))
            resume_.firstFiles[i] = LocationOf(places_[i]->element.get());
    SetWaiting(false);
}

void TGstPipelineGraph::WatchData()
{
    if (!resume_.watched)
        return;
    // While waiting, growth is measured against bytesAtRetry instead, so these baselines are left
    // alone.
    if (!resume_.waiting) {
        resume_.lastBytes = WrittenBytes();
        resume_.lastGrowth = PipelineClock::now();
        resume_.quiet = false;
    }
    dataTimer_.Start(resume_.waiting ? kLookWhileWaiting : kLook, [this] { LookAtData(); });
}

void TGstPipelineGraph::SourceFailed(const std::string& source, const std::string& cause)
{
    if (!resume_.watched || !started_ || resume_.ended)
        return;
    // Cancelled even with resuming off: a pipeline stopped by its error would otherwise be looked
    // at for data.
    dataTimer_.Cancel();
    if (!resume_.on)
        return;
    PlatformLog::Add("Source " + source + (resume_.waiting ? " failed again" : " failed") + " while recording to " +
                     WriterFiles() + ": " + cause);
    // Only the first failure of a gap sets its start. A retry that fails again keeps gapStart and
    // the grown backoff, so the longest gap counts from the moment data was lost, not from the
    // last attempt.
    if (!resume_.waiting) {
        resume_.gapStart = PipelineClock::now();
        resume_.backoff = kFirstBackoff;
        resume_.source = source;
        SetWaiting(true);
    }
    // GapTooLong has already ended the recording when it returns true, so nothing is left to
    // schedule.
    if (!GapTooLong())
        ScheduleRetry();
}

void TGstPipelineGraph::ScheduleRetry()
{
    // The current wait is used before it is doubled, so the first retry after a failure comes
    // after kFirstBackoff.
    const std::chrono::milliseconds wait = resume_.backoff;
    resume_.backoff = std::min(resume_.backoff * 2, kLongestBackoff);
    PlatformLog::Add("Recording resumes in " + BoundText(wait) + ": " + resume_.source + " into " + WriterFiles());
    retryTimer_.Start(wait, [this] { Retry(); });
}

void TGstPipelineGraph::Retry()
{
    if (!resume_.waiting || GapTooLong())
        return;
    if (const HRESULT hr = Prepare(); FAILED(hr)) {
        PlatformLog::Add("Could not resume the recording: " + SystemErrorText(hr));
        ScheduleRetry();
        return;
    }
    // A failure still on the old bus, handled just now, asks for no second try.
    retryTimer_.Cancel();
    PrepareWriters();
    // Read after PrepareWriters, which has just reset or continued the writers' extents; an
    // earlier reading would be no baseline for what this attempt writes.
    resume_.bytesAtRetry = WrittenBytes();
    resume_.retrying = true;
    // Success here does not end the gap: the pipeline may run without data. LookAtData ends it
    // once bytes arrive.
    const HRESULT hr = Run();
    resume_.retrying = false;
    if (FAILED(hr)) {
        PlatformLog::Add("Could not resume the recording into " + WriterFiles() + ": " + SystemErrorText(hr));
        ScheduleRetry();
    }
}

void TGstPipelineGraph::PrepareWriters()
{
    // Every writer that goes on beside its file takes the same number.
    const int number = resume_.continuation + 1;
    for (std::size_t i = 0; i < places_.size(); ++i) {
        GstElement* writer = places_[i]->element.get();
        if (!IsFileWriter(writer))
            continue;
        const GstRef<GstPad> pad = SinkPadOf(writer);
        const std::string current = LocationOf(writer);
        const std::int64_t size = SizeOnDisk(current);
        if (size <= 0) {
            // Nothing there yet (a retry that got no data): the same file.
            if (pad)
                ResetWrittenExtent(pad.get());
            continue;
        }
        // MPEG-TS has no global header or index, so a second run can follow the first in one file.
        // Other formats, and writers that cannot append, go on in a new file.
        if (CanAppend(writer) && HoldsMpegTs(current)) {
            g_object_set(writer, "append", TRUE, nullptr);
            if (pad)
                ContinueWrittenExtent(pad.get(), size);
            continue;
        }
        // Names are built from the run's first file, not from the current one, so a third file
        // does not carry the second one's addition too.
        const std::string& first = i < resume_.firstFiles.size() && !resume_.firstFiles[i].empty()
                                       ? resume_.firstFiles[i]
                                       : current;
        const std::string next = ContinuationName(first, number);
        resume_.continuation = number;
        // A filesink refuses a new location while its file is open, so this has to come before
        // Run.
        g_object_set(writer, "location", next.c_str(), nullptr);
        if (pad)
            ResetWrittenExtent(pad.get());
        PlatformLog::Add("Recording goes on in " + next + ": " + current + " ended when " + resume_.source + " failed");
    }
}

void TGstPipelineGraph::LookAtData()
{
    const auto now = PipelineClock::now();
    const std::int64_t bytes = WrittenBytes();
    if (resume_.waiting) {
        // Growth since the retry is what counts: with bytesAtRetry at 5000, a reading of 5000 goes
        // on waiting and 5001 closes the gap.
        if (bytes > resume_.bytesAtRetry) {
            // Lost time runs from the first failure to this look, so it includes the backoff waits
            // and failed attempts.
            const auto lost = now - resume_.gapStart;
            ++resume_.gaps;
            resume_.lost += lost;
            resume_.backoff = kFirstBackoff;
            PlatformLog::Add("Recording resumed: " + resume_.source + " into " + WriterFiles() + " after " +
                             Seconds(lost) + " lost");
            resume_.lastBytes = bytes;
            resume_.lastGrowth = now;
            resume_.quiet = false;
            SetWaiting(false);
        } else if (GapTooLong()) {
            return;
        }
    } else if (watch_->ErrorPosted()) {
        return;  // stopped by its error: no data is expected
    } else if (bytes != resume_.lastBytes) {
        // A changed count ends a stall; the message is only for one that was announced as quiet.
        if (resume_.quiet)
            PlatformLog::Add("Data into " + WriterFiles() + " again after " + Seconds(now - resume_.lastGrowth));
        resume_.quiet = false;
        resume_.lastBytes = bytes;
        resume_.lastGrowth = now;
    } else if (resume_.on && now - resume_.lastGrowth >= resume_.maxGap) {
        // A source that stalls for good never fails: the gap ends it alike.
        EndAfterGap(SourceNames(), resume_.lastGrowth);
        return;
    } else if (!resume_.quiet && now - resume_.lastGrowth >= PipelineBounds().quiet) {
        // Logged once for each stall. With a longest gap of 30 s and the default bound, this comes
        // at about 10 s and the end at about 30 s.
        resume_.quiet = true;
        PlatformLog::Add("No data into " + WriterFiles() + " for " + BoundText(PipelineBounds().quiet));
    }
    // The timer fires once, so each look starts the next; waiting is read again because it may
    // just have ended.
    dataTimer_.Start(resume_.waiting ? kLookWhileWaiting : kLook, [this] { LookAtData(); });
}

// More than a test: when the gap has reached its limit, this ends the recording and cancels both
// timers, so a caller must simply return on true.
bool TGstPipelineGraph::GapTooLong()
{
    if (PipelineClock::now() - resume_.gapStart < resume_.maxGap)
        return false;
    EndAfterGap(resume_.source, resume_.gapStart);
    return true;
}

// since is the first failure for a failed source and the last growth for a stalled one; the lost
// time is counted from there.
void TGstPipelineGraph::EndAfterGap(const std::string& source, PipelineClock::time_point since)
{
    retryTimer_.Cancel();
    dataTimer_.Cancel();
    const auto now = PipelineClock::now();
    PlatformLog::Add("Recording ended: no data from " + source + " into " + WriterFiles() + " for " +
                     std::to_string(resume_.maxGap.count()) + " s (ResumeMaxGapSeconds)");
    // A stalled source still runs: what was written is finished as at a
    // stop. A retry may run without data: it stops as a failure would have.
    if (!resume_.waiting && started_ && !watch_->ErrorPosted() && !watch_->EndOfStream())
        Drain();
    // The target state is asked, not the current one, so a pipeline already told to go to NULL is
    // not told again.
    if (GST_STATE_TARGET(pipeline_.get()) != GST_STATE_NULL && ToNull() == TNullResult::LetGo)
        LetGo();
    ++resume_.gaps;
    resume_.lost += now - since;
    // Set before the listener is called, and makes SourceFailed ignore later failures until a new
    // run or EndResume clears it.
    resume_.ended = true;
    SetWaiting(false);
}

void TGstPipelineGraph::SetWaiting(bool waiting)
{
    if (resume_.waiting == waiting)
        return;
    // Stored before the call, so a listener that asks sees the new value; it hears changes only.
    resume_.waiting = waiting;
    if (resume_.listener)
        resume_.listener();
}

void TGstPipelineGraph::EndResume()
{
    retryTimer_.Cancel();
    dataTimer_.Cancel();
    // A gap still open at the stop is counted here. One that EndAfterGap closed is already in the
    // totals, and waiting is false by then.
    if (resume_.waiting) {
        ++resume_.gaps;
        resume_.lost += PipelineClock::now() - resume_.gapStart;
    }
    if (resume_.gaps > 0)
        PlatformLog::Add("Recording into " + WriterFiles() + " stopped with " + std::to_string(resume_.gaps) +
                         (resume_.gaps == 1 ? " gap, " : " gaps, ") + Seconds(resume_.lost) + " without data in all");
    // Cleared after the summary, so a second call logs nothing.
    resume_.gaps = 0;
    resume_.lost = {};
    resume_.ended = false;
    SetWaiting(false);
}

std::string TGstPipelineGraph::FileWrittenFor(const std::string& first) const
{
    // The test for an empty name matters: firstFiles holds "" for elements that are no writers,
    // and those would match it.
    for (std::size_t i = 0; i < places_.size() && i < resume_.firstFiles.size(); ++i)
        if (!first.empty() && resume_.firstFiles[i] == first)
            return LocationOf(places_[i]->element.get());
    return first;
}

std::string TGstPipelineGraph::SourceNames() const
{
    std::string names;
    for (const auto& place : places_) {
        GstElement* element = place->element.get();
        // A source is an element with source pads and no sink pads at this moment, which leaves
        // out demuxers and writers.
        if (!element || element->numsinkpads != 0 || element->numsrcpads == 0)
            continue;
        if (!names.empty())
            names += ", ";
        names += ElementPath(element);
    }
    return names.empty() ? "the source" : names;
}

std::string TGstPipelineGraph::WriterFiles() const
{
    std::string files;
    for (const auto& place : places_) {
        if (!IsFileWriter(place->element.get()))
            continue;
        if (!files.empty())
            files += ", ";
        // The current location, so after a continuation the log names the new file.
        files += LocationOf(place->element.get());
    }
    return files.empty() ? "no file" : files;
}
