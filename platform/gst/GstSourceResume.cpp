// Resuming a recording whose source failed (platform/com/RecordingResume.h):
// the graph's side of its resume policy (platform/gst/ResumePolicy.h). All on
// the main thread: the session tells of the failure once its pipeline is at
// NULL, the retry waits on a main-loop timer, and the counts are looked at
// every quarter second while the source is awaited, every second otherwise
// (which also tells when the writers have gone quiet).
//
// Invariants: nothing opens a writer's file but a Run, and a retry's Run
// only after PrepareWriters has pointed each writer where the recording goes
// on (the same file appended, or a new continuation file that no one else
// had: a file that exists is never written over). A continuation file that
// got no data from the source is removed at the stop.
#include "platform/gst/GstPipelineGraph.h"

#include "platform/gst/ContinuationFile.h"
#include "platform/gst/ElementProperties.h"
#include "platform/gst/PipelineBounds.h"
#include "platform/gst/WriterNames.h"
#include "platform/gst/WrittenExtent.h"
#include "platform/log/PlatformLog.h"
#include "platform/os/FileSystemSize.h"
#include "platform/text/SystemErrorText.h"

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kLookWhileWaiting = 250ms;
constexpr std::chrono::milliseconds kLook = 1000ms;

}  // namespace

void TGstPipelineGraph::SetResume(bool on, std::int32_t maxGapSeconds)
{
    resume_.Configure(on, std::chrono::seconds(std::max<std::int32_t>(maxGapSeconds, 0)));
}

void TGstPipelineGraph::SetStatusListener(std::function<void()> changed) { listener_ = std::move(changed); }

TRecordingStatus TGstPipelineGraph::RecordingStatus() const
{
    if (!recording_)
        return TRecordingStatus::Idle;
    if (resume_.Waiting())
        return TRecordingStatus::WaitingForSource;
    if (session_->Active())
        return TRecordingStatus::Recording;
    const auto& cause = session_->EndCause();
    if (!cause)
        return TRecordingStatus::Idle;
    return cause->side == TFailedSide::Writer ? TRecordingStatus::WriterFailed : TRecordingStatus::Ended;
}

std::vector<std::string> TGstPipelineGraph::RecordingFiles(const std::string& first) const
{
    for (const auto& place : places_) {
        if (first.empty() || place->firstFile != first)
            continue;
        std::vector<std::string> files{first};
        files.insert(files.end(), place->continuations.begin(), place->continuations.end());
        return files;
    }
    return {first};
}

void TGstPipelineGraph::BeginRecording()
{
    retryTimer_.Cancel();
    dataTimer_.Cancel();
    recording_ = true;
    quiet_ = false;
    failedSource_.clear();
    resume_.Begin();
    for (const auto& place : places_) {
        if (!IsFileWriter(place->element.get()))
            continue;
        place->firstFile = WriterFile(place->element.get());
        place->continuations.clear();
        place->continuationFed = false;
    }
}

void TGstPipelineGraph::WatchData()
{
    lastSourceBytes_ = session_->SourceBytes();
    if (!resume_.Waiting()) {
        lastWritten_ = session_->WrittenBytes();
        lastGrowth_ = PipelineClock::now();
        quiet_ = false;
    }
    dataTimer_.Start(resume_.Waiting() ? kLookWhileWaiting : kLook, [this] { LookAtData(); });
}

void TGstPipelineGraph::SessionEnded(const TPipelineError& cause)
{
    dataTimer_.Cancel();
    if (cause.side != TFailedSide::Source || cause.endOfStream || !resume_.On())
        return;
    if (resume_.State() == TResumeState::GaveUp)
        return;
    PlatformLog::Add("Source " + cause.element + (resume_.Waiting() ? " failed again" : " failed") +
                     " while recording to " + WriterFiles() + ": " + cause.cause);
    if (!resume_.Waiting())
        failedSource_ = cause.element;
    RetryOrGiveUp();
}

void TGstPipelineGraph::RetryOrGiveUp()
{
    const TResumePolicy::TDecision decision = resume_.SourceFailed(PipelineClock::now());
    switch (decision.action) {
    case TResumePolicy::TAction::None:
        return;
    case TResumePolicy::TAction::GiveUp:
        retryTimer_.Cancel();
        PlatformLog::Add("Recording ended: no data from " + failedSource_ + " into " + WriterFiles() + " for " +
                         std::to_string(resume_.MaxGap().count()) + " s (ResumeMaxGapSeconds)");
        TellStatus();
        return;
    case TResumePolicy::TAction::Retry:
        PlatformLog::Add("Recording resumes in " + BoundText(decision.after) + ": " + failedSource_ + " into " +
                         WriterFiles());
        retryTimer_.Start(decision.after, [this] { Retry(); });
        TellStatus();
        return;
    }
}

void TGstPipelineGraph::Retry()
{
    if (!resume_.Waiting() || !recording_)
        return;
    session_->HandlePending();
    if (session_->Active())
        return;  // the recorder ran it meanwhile
    if (const HRESULT hr = Rebuild(); FAILED(hr)) {
        PlatformLog::Add("Could not resume the recording into " + WriterFiles() + ": " + SystemErrorText(hr));
        RetryOrGiveUp();
        return;
    }
    if (!PrepareWriters()) {
        RetryOrGiveUp();
        return;
    }
    // Whether data comes from the source is what tells the retry's outcome.
    session_->CountSourceData();
    resume_.RetryBegan();
    retrying_ = true;
    const HRESULT hr = Run();
    retrying_ = false;
    if (FAILED(hr)) {
        PlatformLog::Add("Could not resume the recording into " + WriterFiles() + ": " + SystemErrorText(hr));
        RetryOrGiveUp();
    }
}

bool TGstPipelineGraph::PrepareWriters()
{
    for (const auto& place : places_) {
        GstElement* writer = place->element.get();
        if (!IsFileWriter(writer))
            continue;
        const GstRef<GstPad> pad = SinkPadOf(writer);
        const std::string current = WriterFile(writer);
        const std::int64_t size = FileSizeOf(FirstFileOf(writer)).value_or(0);
        // Nothing there yet (a retry that got no data): the same file again.
        if (size <= 0) {
            if (pad)
                ResetWrittenExtent(pad.get());
            continue;
        }
        // What the file holds counts among the recording's earlier bytes
        // (the writer's count may hold a buffer it never wrote, prerolled in
        // a run that never played); its own count starts again at the next
        // stream.
        place->earlierBytes += std::min(size, pad ? WrittenExtent(pad.get()).value_or(size) : size);
        if (pad)
            ResetWrittenExtent(pad.get());
        if (CanAppendTo(writer)) {
            AppendOnNextRun(writer);
            place->appendedFrom = size;
            continue;
        }
        place->appendedFrom = 0;
        const std::string& first = place->firstFile.empty() ? current : place->firstFile;
        std::string error;
        std::optional<TReservedContinuation> next =
            ReserveContinuationOf(writer, first, static_cast<int>(place->continuations.size()) + 2, error);
        if (!next) {
            PlatformLog::Add("Could not make a continuation file beside " + first + ": " + error);
            return false;
        }
        if (!ContinueWriter(writer, *next)) {
            PlatformLog::Add("Could not point " + current + "'s writer at " + next->name);
            return false;
        }
        place->continuations.push_back(next->name);
        place->continuationHeld = std::move(next->held);
        place->continuationFed = false;
        PlatformLog::Add("Recording goes on in " + next->name + ": " + current + " ended when " + failedSource_ +
                         " failed" +
                         (next->shortened ? "; the name is shortened to fit the file system's " +
                                                std::to_string(NameMaxBeside(next->name)) + " bytes"
                                          : ""));
    }
    return true;
}

void TGstPipelineGraph::LookAtData()
{
    if (!recording_)
        return;
    const auto now = PipelineClock::now();
    const std::int64_t sourceBytes = session_->SourceBytes();
    if (sourceBytes > lastSourceBytes_) {
        for (const auto& place : places_)
            place->continuationFed = true;
        const auto gapStart = resume_.GapStart();
        if (resume_.DataFromSource(now)) {
            PlatformLog::Add("Recording resumed: " + failedSource_ + " into " + WriterFiles() + " after " +
                             SecondsText(now - gapStart) + " lost");
            lastWritten_ = session_->WrittenBytes();
            lastGrowth_ = now;
            quiet_ = false;
            TellStatus();
        }
    }
    lastSourceBytes_ = sourceBytes;
    if (!session_->Active())
        return;  // ended by itself: nothing more comes
    if (!resume_.Waiting()) {
        // A stall is waited for, however long; the log says so once.
        const std::int64_t written = session_->WrittenBytes();
        if (written != lastWritten_) {
            if (quiet_)
                PlatformLog::Add("Data into " + WriterFiles() + " again after " + SecondsText(now - lastGrowth_));
            quiet_ = false;
            lastWritten_ = written;
            lastGrowth_ = now;
        } else if (!quiet_ && now - lastGrowth_ >= PipelineBounds().quiet) {
            quiet_ = true;
            PlatformLog::Add("No data into " + WriterFiles() + " for " + BoundText(PipelineBounds().quiet));
        }
    }
    dataTimer_.Start(resume_.Waiting() ? kLookWhileWaiting : kLook, [this] { LookAtData(); });
}

void TGstPipelineGraph::EndRecording()
{
    retryTimer_.Cancel();
    dataTimer_.Cancel();
    resume_.End(PipelineClock::now());
    RemoveEmptyContinuations();
    if (resume_.Gaps() > 0)
        PlatformLog::Add("Recording into " + WriterFiles() + " stopped with " + std::to_string(resume_.Gaps()) +
                         (resume_.Gaps() == 1 ? " gap, " : " gaps, ") + SecondsText(resume_.Lost()) +
                         " without data in all");
    recording_ = false;
}

void TGstPipelineGraph::RemoveEmptyContinuations()
{
    for (const auto& place : places_) {
        if (place->continuations.empty())
            continue;
        // The writer is named after the newest continuation; the file made
        // for it is the one the writer opens first.
        const std::string newest = FirstFileOf(place->element.get());
        if (place->continuationFed && FileSizeOf(newest).value_or(0) > 0)
            continue;
        // Made by this server, and nothing from the source reached it.
        ::unlink(newest.c_str());
        place->continuations.pop_back();
        place->continuationHeld.Reset();
        PlatformLog::Add("Removed " + newest + ": the recording got no data after it was made");
    }
}
