// SPDX-License-Identifier: GPL-2.0-or-later
// One recording (platform/recording/Recording.h). All on the main thread: the
// session tells of a failure once its pipeline is at NULL, a retry waits on a
// main-loop timer, and the counts are looked at every tenth of a second while
// the source is awaited, every second otherwise (which also tells when the
// writers have gone quiet). The counts are a look, not an event: GStreamer
// tells of no first buffer but through a probe on a streaming thread, and a
// writer's silence is no event at all.
//
// Invariants: nothing opens a writer's file but a run, and a retry's run
// only after PrepareWriters has pointed each writer where the recording goes
// on (the same file appended, or a new continuation file that no one else
// had: a file that exists is never written over). A continuation file that
// got no data from the source is removed at the stop.
#include "platform/recording/Recording.h"

#include "platform/gst/BinWalk.h"
#include "platform/recording/ContinuationFile.h"
#include "platform/gst/ElementProperties.h"
#include "platform/gst/FileWriter.h"
#include "platform/recording/WriterNames.h"
#include "platform/gst/WrittenExtent.h"
#include "platform/log/PlatformLog.h"
#include "platform/os/FileSystemSize.h"
#include "platform/storage/GraphFile.h"
#include "platform/text/SystemError.h"
#include "platform/text/SystemErrorText.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <iterator>

namespace {

using namespace std::chrono_literals;

// While the source is awaited, the look ends its gap within this: the
// account counts the time without data to a tenth of a second.
constexpr std::chrono::milliseconds kLookWhileWaiting = 100ms;
constexpr std::chrono::milliseconds kLook = 1000ms;

std::function<void(TRecordingStatus, TRecordingStatus)>& UnlistedMoveSeen()
{
    static std::function<void(TRecordingStatus, TRecordingStatus)> seen;
    return seen;
}

std::vector<std::shared_ptr<TElementPlace>> PlacesOf(GstElement* pipeline)
{
    std::vector<std::shared_ptr<TElementPlace>> places;
    for (GstRef<GstElement>& element : ElementsInDescriptionOrder(GST_BIN(pipeline))) {
        auto place = std::make_shared<TElementPlace>();
        place->element = std::move(element);
        places.push_back(std::move(place));
    }
    return places;
}

// The successor takes the name too, so the log and a graph viewer name the
// same element on every run (a new parse numbers unnamed elements afresh).
// Set in place: an element in a bin cannot be renamed the usual way, and
// taking it out would undo its links.
void TakeName(GstObject* from, GstObject* to)
{
    GCharPtr name(gst_object_get_name(from));
    if (!name)
        return;
    GST_OBJECT_LOCK(to);
    g_free(GST_OBJECT_NAME(to));
    GST_OBJECT_NAME(to) = name.release();
    GST_OBJECT_UNLOCK(to);
}

// What the recorder set on a file writer goes to its successor.
void CarryOver(GstElement* from, GstElement* to)
{
    TakeName(GST_OBJECT(from), GST_OBJECT(to));
    if (!IsFileWriter(from) || !IsFileWriter(to))
        return;
    CarryWriterName(from, to);
    GstRef<GstPad> pad = SinkPadOf(to);
    if (!pad)
        return;
    TrackWrittenExtent(pad.get());
    // The count goes on until the recorder names a new file.
    if (GstRef<GstPad> old = SinkPadOf(from))
        CopyWrittenExtent(old.get(), pad.get());
}

// A source that read a regular file to its end has nothing more to give: its
// end is the recording's. Any other source's end (a FIFO whose writer went, a
// network stream closed) is a fault that a retry may mend.
bool EndedForGood(GstElement* pipeline)
{
    const std::vector<GstRef<GstElement>> sources = SourceElementsOf(pipeline);
    if (sources.empty())
        return true;
    for (const GstRef<GstElement>& source : sources) {
        if (!HasSettableProperty(source.get(), "location", G_TYPE_STRING))
            return false;
        struct stat st {};
        if (::stat(LocationOf(source.get()).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
    }
    return true;
}

std::string FirstSourcePath(GstElement* pipeline)
{
    const std::vector<GstRef<GstElement>> sources = SourceElementsOf(pipeline);
    return sources.empty() ? std::string("the source") : ElementPath(sources.front().get());
}

}  // namespace

const char* RecordingStatusName(TRecordingStatus status)
{
    // In the order of TRecordingStatus.
    constexpr const char* kNames[] = {"Idle",    "Opening", "Recording", "Stalled", "WaitingForSource",
                                      "Stopping", "Ended",  "WriterFailed"};
    const auto index = static_cast<std::size_t>(status);
    return index < std::size(kNames) ? kNames[index] : "?";
}

bool RecordingMoveListed(TRecordingStatus from, TRecordingStatus to)
{
    return std::any_of(std::begin(kRecordingMoves), std::end(kRecordingMoves),
                       [&](const TRecordingMove& m) { return m.from == from && m.to == to; });
}

void TRecording::OnUnlistedMoveForTesting(std::function<void(TRecordingStatus, TRecordingStatus)> seen)
{
    UnlistedMoveSeen() = std::move(seen);
}

TRecording::TRecording()
{
    Replace(std::make_unique<TPipelineSession>(GstRef<GstElement>::AdoptFloating(gst_pipeline_new(nullptr))));
}

TRecording::~TRecording()
{
    retryTimer_.Cancel();
    dataTimer_.Cancel();
    changed_ = nullptr;
    session_.reset();
}

void TRecording::Move(TRecordingStatus to)
{
    const TRecordingStatus from = status_;
    if (to == from)
        return;
    if (!RecordingMoveListed(from, to)) {
        if (UnlistedMoveSeen()) {
            UnlistedMoveSeen()(from, to);
        } else {
            PlatformLog::Add(std::string("The recording moved from ") + RecordingStatusName(from) + " to " +
                             RecordingStatusName(to) + ", which its table does not list");
            assert(!"a recording's move that its table does not list");
        }
    }
    status_ = to;
    history_.push_back(to);
    if (changed_)
        changed_(Account());
}

bool TRecording::Going() const
{
    return status_ == TRecordingStatus::Opening || status_ == TRecordingStatus::Recording ||
           status_ == TRecordingStatus::Stalled || status_ == TRecordingStatus::WaitingForSource;
}

void TRecording::Replace(std::unique_ptr<TPipelineSession> session)
{
    if (session_)
        session_->OnChanged(nullptr);
    session_ = std::move(session);
    session_->OnChanged([this] { SessionChanged(); });
}

HRESULT TRecording::Load(std::string description)
{
    std::unique_ptr<TPipelineSession> session;
    if (HRESULT hr = TPipelineSession::Build(description, session); FAILED(hr))
        return hr;
    Replace(std::move(session));
    // Filters of an earlier load keep their own elements; these are new places.
    places_ = PlacesOf(session_->Pipeline());
    description_ = std::move(description);
    return S_OK;
}

HRESULT TRecording::Rebuild()
{
    if (description_.empty())
        return E_FAIL;
    std::unique_ptr<TPipelineSession> fresh;
    if (HRESULT hr = TPipelineSession::Build(description_, fresh); FAILED(hr))
        return hr;
    std::vector<GstRef<GstElement>> elements = ElementsInDescriptionOrder(GST_BIN(fresh->Pipeline()));
    // The same description gives the same places; anything else would
    // leave filters pointing at the wrong elements.
    if (elements.size() != places_.size())
        return ResultWithText("The graph could not be built again as it was");
    for (std::size_t i = 0; i < elements.size(); ++i) {
        CarryOver(places_[i]->element.get(), elements[i].get());
        places_[i]->element = std::move(elements[i]);
    }
    TakeName(GST_OBJECT(session_->Pipeline()), GST_OBJECT(fresh->Pipeline()));
    Replace(std::move(fresh));
    return S_OK;
}

void TRecording::SetResume(bool on, std::int32_t maxGapSeconds)
{
    resume_.Configure(on, std::chrono::seconds(std::max<std::int32_t>(maxGapSeconds, 0)));
}

HRESULT TRecording::Run()
{
    session_->HandlePending();
    // Pause left a started pipeline running: it goes on as it is.
    if (status_ == TRecordingStatus::Stopping && session_->Active()) {
        Move(beforePause_);
        return S_OK;
    }
    if (status_ != TRecordingStatus::Idle)
        Stop();
    if (session_->State() != TSessionState::Built)
        if (HRESULT hr = Rebuild(); FAILED(hr))
            return hr;
    Begin();
    const HRESULT hr = session_->Start();
    if (FAILED(hr))
        return hr;
    if (session_->Opening()) {
        Move(TRecordingStatus::Opening);
        WatchData();
        return hr;
    }
    // It played, though it may have ended by itself inside Start already.
    Began();
    Move(TRecordingStatus::Recording);
    if (!session_->Active() && session_->EndCause()) {
        SessionEnded(*session_->EndCause());
        return hr;
    }
    WatchData();
    return hr;
}

void TRecording::Pause()
{
    session_->HandlePending();
    if (status_ == TRecordingStatus::Idle || status_ == TRecordingStatus::Stopping)
        return;
    beforePause_ = status_;
    Move(TRecordingStatus::Stopping);
}

HRESULT TRecording::Stop()
{
    session_->HandlePending();
    retryTimer_.Cancel();
    dataTimer_.Cancel();
    // Stopping first: what the session does on its way to the end (a late
    // open, an error in the drain) is the stop's, not an end by itself.
    const bool recording = status_ != TRecordingStatus::Idle;
    if (recording)
        Move(TRecordingStatus::Stopping);
    const HRESULT hr = session_->Stop();
    if (recording)
        End();
    // A spent session is replaced at once: the filters then stand for
    // elements at NULL that take a new file name, whatever the old pipeline
    // still holds (a let-go one, a call that has not returned).
    if (session_->State() != TSessionState::Built)
        if (const HRESULT built = Rebuild(); FAILED(built))
            PlatformLog::Add("Could not build the graph again after the stop: " + SystemErrorText(built));
    if (status_ == TRecordingStatus::Stopping)
        Move(TRecordingStatus::Idle);
    return hr;
}

void TRecording::SessionChanged()
{
    const TSessionState state = session_->State();
    if (status_ == TRecordingStatus::Opening && state == TSessionState::Running) {
        Began();
        Move(TRecordingStatus::Recording);
        return;
    }
    const bool endedByItself =
        state == TSessionState::SourceEnded || state == TSessionState::Failed || state == TSessionState::LetGo;
    if (Going() && endedByItself && session_->EndCause())
        SessionEnded(*session_->EndCause());
}

void TRecording::Begin()
{
    retryTimer_.Cancel();
    dataTimer_.Cancel();
    failedSource_.clear();
    resume_.Begin();
    ++run_;
    ranAt_ = PipelineClock::now();
    beganAt_.reset();
    endedAt_.reset();
    endedBecause_.clear();
    for (const auto& place : places_) {
        if (!IsFileWriter(place->element.get()))
            continue;
        place->firstFile = WriterFile(place->element.get());
        place->continuations.clear();
    }
}

void TRecording::Began()
{
    if (beganAt_)
        return;
    beganAt_ = PipelineClock::now();
    // A stall counts from the beginning, not from the run's start.
    lastWritten_ = session_->WrittenBytes();
    lastGrowth_ = *beganAt_;
}

void TRecording::WatchData()
{
    // A retry's count began with its run, before Start, which may have
    // waited while the source opened and delivered: all of it is data that
    // came after the failure.
    lastSourceBytes_ = resume_.Waiting() ? 0 : session_->SourceBytes();
    if (!resume_.Waiting()) {
        lastWritten_ = session_->WrittenBytes();
        lastGrowth_ = PipelineClock::now();
    }
    dataTimer_.Start(resume_.Waiting() ? kLookWhileWaiting : kLook, [this] { LookAtData(); });
}

void TRecording::SessionEnded(const TPipelineError& cause)
{
    dataTimer_.Cancel();
    if (cause.side == TFailedSide::Writer) {
        EndedByItself(TRecordingStatus::WriterFailed, "the writer failed (" + cause.cause + ")");
        return;
    }
    if (cause.side != TFailedSide::Source) {
        EndedByItself(TRecordingStatus::Ended, cause.element + " failed (" + cause.cause + ")");
        return;
    }
    const bool forGood = cause.endOfStream && EndedForGood(session_->Pipeline());
    const std::string what = cause.endOfStream ? "the source ended" : "the source failed";
    const std::string element = cause.endOfStream ? FirstSourcePath(session_->Pipeline()) : cause.element;
    if (!resume_.On() || forGood || resume_.State() == TResumeState::GaveUp) {
        EndedByItself(TRecordingStatus::Ended,
                      what + " (" + (cause.endOfStream ? element : element + ": " + cause.cause) + ")");
        return;
    }
    // An end is no failure: the log says only that the recording resumes.
    if (!cause.endOfStream)
        PlatformLog::Add("Source " + element + (resume_.Waiting() ? " failed again" : " failed") +
                         " while recording to " + WriterFiles() + ": " + cause.cause);
    if (!resume_.Waiting()) {
        failedSource_ = element;
        sourceFault_ = cause.endOfStream ? "ended" : "failed";
    }
    RetryOrGiveUp();
}

void TRecording::EndedByItself(TRecordingStatus status, std::string because)
{
    retryTimer_.Cancel();
    dataTimer_.Cancel();
    endedAt_ = PipelineClock::now();
    endedBecause_ = std::move(because);
    Move(status);
}

void TRecording::RetryOrGiveUp()
{
    const TResumePolicy::TDecision decision = resume_.SourceFailed(PipelineClock::now());
    switch (decision.action) {
    case TResumePolicy::TAction::None:
        return;
    case TResumePolicy::TAction::GiveUp:
        PlatformLog::Add("Recording ended: no data from " + failedSource_ + " into " + WriterFiles() + " for " +
                         std::to_string(resume_.MaxGap().count()) + " s (ResumeMaxGapSeconds)");
        EndedByItself(TRecordingStatus::Ended, "the source gave no data for " +
                                                   std::to_string(resume_.MaxGap().count()) + " s (" +
                                                   failedSource_ + ")");
        return;
    case TResumePolicy::TAction::Retry:
        PlatformLog::Add("Recording resumes in " + BoundText(decision.after) + ": " + failedSource_ + " into " +
                         WriterFiles());
        retryTimer_.Start(decision.after, [this] { Retry(); });
        Move(TRecordingStatus::WaitingForSource);
        return;
    }
}

void TRecording::Retry()
{
    if (!resume_.Waiting() || status_ != TRecordingStatus::WaitingForSource)
        return;
    session_->HandlePending();
    if (session_->Active())
        return;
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
    const HRESULT hr = session_->Start();
    if (FAILED(hr)) {
        PlatformLog::Add("Could not resume the recording into " + WriterFiles() + ": " + SystemErrorText(hr));
        RetryOrGiveUp();
        return;
    }
    if (status_ == TRecordingStatus::WaitingForSource)
        WatchData();
}

bool TRecording::PrepareWriters()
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
        PlatformLog::Add("Recording goes on in " + next->name + ": " + current + " ended when " + failedSource_ + " " +
                         sourceFault_ +
                         (next->shortened ? "; the name is shortened to fit the file system's " +
                                                std::to_string(NameMaxBeside(next->name)) + " bytes"
                                          : ""));
    }
    return true;
}

void TRecording::LookAtData()
{
    if (!Going())
        return;
    const auto now = PipelineClock::now();
    const std::int64_t sourceBytes = session_->SourceBytes();
    if (sourceBytes > lastSourceBytes_) {
        const auto gapStart = resume_.GapStart();
        if (resume_.DataFromSource(now)) {
            PlatformLog::Add("Recording resumed: " + failedSource_ + " into " + WriterFiles() + " after " +
                             SecondsText(now - gapStart) + " lost");
            lastWritten_ = session_->WrittenBytes();
            lastGrowth_ = now;
            Began();
            Move(TRecordingStatus::Recording);
        }
    }
    lastSourceBytes_ = sourceBytes;
    if (!session_->Active())
        return;  // ended by itself: nothing more comes
    // Before the device has opened nothing can be written: a wait for it is
    // no stall (the session names it once it passes its bound).
    if (status_ == TRecordingStatus::Recording || status_ == TRecordingStatus::Stalled) {
        // A stall is waited for, however long; the log says so once.
        const std::int64_t written = session_->WrittenBytes();
        if (written != lastWritten_) {
            if (status_ == TRecordingStatus::Stalled)
                PlatformLog::Add("Data into " + WriterFiles() + " again after " + SecondsText(now - lastGrowth_));
            lastWritten_ = written;
            lastGrowth_ = now;
            Move(TRecordingStatus::Recording);
        } else if (status_ == TRecordingStatus::Recording && now - lastGrowth_ >= PipelineBounds().quiet) {
            PlatformLog::Add("No data into " + WriterFiles() + " for " + BoundText(PipelineBounds().quiet));
            Move(TRecordingStatus::Stalled);
        }
    }
    dataTimer_.Start(resume_.Waiting() ? kLookWhileWaiting : kLook, [this] { LookAtData(); });
}

void TRecording::End()
{
    retryTimer_.Cancel();
    dataTimer_.Cancel();
    resume_.End(PipelineClock::now());
    RemoveEmptyContinuations();
    if (!endedAt_)
        endedAt_ = PipelineClock::now();
}

void TRecording::RemoveEmptyContinuations()
{
    // Continuations are made only for a retry's session, and a newer one
    // for each retry after data reached the one before: the newest was fed
    // only if the current session got data from its source.
    const bool fed = session_->SourceBytes() > 0;
    for (const auto& place : places_) {
        if (place->continuations.empty())
            continue;
        // The writer is named after the newest continuation; the file made
        // for it is the one the writer opens first.
        const std::string newest = FirstFileOf(place->element.get());
        if (fed && FileSizeOf(newest).value_or(0) > 0)
            continue;
        // Made by this server, and nothing from the source reached it. One
        // that cannot be removed stays among the recording's files.
        if (::unlink(newest.c_str()) != 0 && errno != ENOENT) {
            PlatformLog::Add("Could not remove " + newest + ": " + ErrnoText(errno));
            continue;
        }
        place->continuations.pop_back();
        place->continuationHeld.Reset();
        PlatformLog::Add("Removed " + newest + ": the recording got no data after it was made");
    }
}

std::string TRecording::WriterFiles() const
{
    std::string files;
    for (const GstRef<GstElement>& writer : session_->Writers())
        files += (files.empty() ? "" : ", ") + WriterFile(writer.get());
    return files.empty() ? "no file" : files;
}

std::string TRecording::DeviceWaitedFor() const
{
    for (const GstRef<GstElement>& source : SourceElementsOf(session_->Pipeline()))
        if (const std::string device = DeviceOf(source.get()); !device.empty())
            return device;
    return FirstSourcePath(session_->Pipeline());
}

TRecordingAccount TRecording::Account() const
{
    TRecordingAccount account;
    account.status = status_;
    account.run = run_;
    if (run_ == 0)
        return account;
    const auto now = PipelineClock::now();
    const auto end = endedAt_.value_or(now);
    account.began = beganAt_.has_value();
    account.opening = beganAt_ ? *beganAt_ - ranAt_ : end - ranAt_;
    account.length = end - beganAt_.value_or(ranAt_);
    if (status_ == TRecordingStatus::Opening)
        account.device = DeviceWaitedFor();
    for (const auto& place : places_) {
        if (place->firstFile.empty())
            continue;
        if (account.file.empty())
            account.file = place->firstFile;
        account.files.push_back(place->firstFile);
        account.files.insert(account.files.end(), place->continuations.begin(), place->continuations.end());
    }
    for (const std::string& file : account.files)
        account.bytes += FileSizeOf(file).value_or(0);
    account.gaps = resume_.Gaps();
    account.lost = resume_.Lost();
    account.endedBecause = endedBecause_;
    return account;
}

std::vector<std::string> TRecording::Files(const std::string& first) const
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
