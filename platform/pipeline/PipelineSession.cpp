// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/pipeline/PipelineSession.h"

#include "platform/glib/GObjectPtr.h"
#include "platform/gst/BinWalk.h"
#include "platform/gst/ElementProperties.h"
#include "platform/gst/FileWriter.h"
#include "platform/pipeline/HeldDevices.h"
#include "platform/gst/LoggedCause.h"
#include "platform/pipeline/PipelineBounds.h"
#include "platform/pipeline/WaitDiagnosis.h"
#include "platform/gst/WrittenExtent.h"
#include "platform/log/PlatformLog.h"
#include "platform/os/ServiceWatchdog.h"
#include "platform/text/SystemErrorText.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <iterator>
#include <utility>

namespace {

using namespace std::chrono_literals;

// Counts what passes a source's pads into the shared count; on streaming threads.
GstPadProbeReturn OnSourceData(GstPad*, GstPadProbeInfo* info, gpointer data) noexcept
{
    auto& count = **static_cast<std::shared_ptr<std::atomic<std::int64_t>>*>(data);
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER)
        count += static_cast<std::int64_t>(gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info)));
    else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST)
        count += static_cast<std::int64_t>(gst_buffer_list_calculate_size(GST_PAD_PROBE_INFO_BUFFER_LIST(info)));
    return GST_PAD_PROBE_OK;
}

void DropCount(gpointer data)
{
    std::unique_ptr<std::shared_ptr<std::atomic<std::int64_t>>>(
        static_cast<std::shared_ptr<std::atomic<std::int64_t>>*>(data));
}

void ProbeSourceData(GstElement* pipeline, const std::shared_ptr<std::atomic<std::int64_t>>& count)
{
    for (const GstRef<GstElement>& source : SourceElementsOf(pipeline))
        for (const GstRef<GstPad>& pad : SrcPadsOf(source.get()))
            gst_pad_add_probe(pad.get(),
                              static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                              OnSourceData, std::make_unique<std::shared_ptr<std::atomic<std::int64_t>>>(count).release(),
                              DropCount);
}

HRESULT StartResult(GstStateChangeReturn change)
{
    return change == GST_STATE_CHANGE_ASYNC ? S_FALSE : S_OK;
}

// "PATH ("DEVICE")" of a source (its URI when it names no device), or its
// path alone when it names neither.
std::string SourceText(GstElement* source) { return ElementPath(source) + DeviceText(source); }

// An element no change has reached yet: at NULL, none pending.
bool Untouched(GstElement* element)
{
    GST_OBJECT_LOCK(element);
    const bool untouched = GST_STATE(element) == GST_STATE_NULL && GST_STATE_PENDING(element) == GST_STATE_VOID_PENDING;
    GST_OBJECT_UNLOCK(element);
    return untouched;
}

// A source, or a bin that makes its own (urisourcebin): nothing upstream.
bool SourceLike(GstElement* element)
{
    GST_OBJECT_LOCK(element);
    const bool source = element->numsinkpads == 0;
    GST_OBJECT_UNLOCK(element);
    return source;
}

// What a let-go pipeline has not opened it never opens: once the stuck call
// returns, its own change would otherwise go on to the elements it had not
// reached (a writer stuck in opening a FIFO comes before the sources), and
// open a device or file for nothing. Such elements are locked at NULL.
// True when a source had been reached: the pipeline holds the device.
bool LockUntouchedElements(GstElement* pipeline)
{
    bool sourceReached = false;
    for (const GstRef<GstElement>& element : AllElementsOf(GST_BIN(pipeline))) {
        if (Untouched(element.get()))
            gst_element_set_locked_state(element.get(), TRUE);
        else if (SourceLike(element.get()))
            sourceReached = true;
    }
    return sourceReached;
}

// The files a let-go pipeline's sources may hold: their devices, and the
// file of a file: URI, whose source the bin makes inside its own change
// (and may not have added to itself yet).
std::vector<std::string> HeldFilesOf(GstElement* pipeline)
{
    std::vector<std::string> files = SourceDevicesOf(pipeline);
    for (const GstRef<GstElement>& element : AllElementsOf(GST_BIN(pipeline))) {
        if (!SourceLike(element.get()))
            continue;
        const std::string uri = StringProperty(element.get(), "uri");
        if (GCharPtr file{g_filename_from_uri(uri.c_str(), nullptr, nullptr)}; !uri.empty() && file)
            files.emplace_back(file.get());
    }
    return files;
}

// What a let-go pipeline holds, for the log: a source element that names
// its device, else a source or a bin that names a device or URI, else its
// first source, else the pipeline.
std::string HeldText(GstElement* pipeline)
{
    std::string named;
    std::string first;
    for (const GstRef<GstElement>& element : AllElementsOf(GST_BIN(pipeline))) {
        if (!SourceLike(element.get()))
            continue;
        const std::string text = SourceText(element.get());
        const bool names = !DeviceText(element.get()).empty();
        if (names && !GST_IS_BIN(element.get()))
            return text;
        if (names && named.empty())
            named = text;
        if (first.empty())
            first = text;
    }
    return !named.empty() ? named : !first.empty() ? first : ElementPath(pipeline);
}

}  // namespace

const char* SessionStateName(TSessionState state)
{
    // In the order of TSessionState.
    constexpr const char* kNames[] = {"Built",  "Starting", "Running",     "Draining",        "Stopped",
                                      "LetGo",  "Failed",   "SourceEnded", "WaitingForDevice"};
    const auto index = static_cast<std::size_t>(state);
    return index < std::size(kNames) ? kNames[index] : "?";
}

bool SessionTransitionListed(TSessionState from, TSessionState to)
{
    return std::any_of(std::begin(kSessionTransitions), std::end(kSessionTransitions),
                       [&](const TSessionTransition& t) { return t.from == from && t.to == to; });
}

bool CheckSessionMove(TSessionState from, TSessionState to)
{
    if (SessionTransitionListed(from, to))
        return true;
    PlatformLog::Add(std::string("A pipeline session moved from ") + SessionStateName(from) + " to " +
                     SessionStateName(to) + ", a move its table does not list");
    assert(false && "a pipeline session made a move its table does not list");
    return false;
}

HRESULT TPipelineSession::Build(const std::string& description, std::unique_ptr<TPipelineSession>& session)
{
    GErrorOut error;
    auto parsed = GstRef<GstElement>::AdoptFloating(
        gst_parse_launch_full(description.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, error.put()));
    if (!parsed || error)
        return ResultWithText(std::string("The graph could not be built: ") +
                              (error ? error.message() : "no pipeline"));
    GstRef<GstElement> pipeline;
    if (GST_IS_PIPELINE(parsed.get())) {
        pipeline = std::move(parsed);
    } else {
        // One element or one bin: it still needs a pipeline to run in.
        pipeline = GstRef<GstElement>::AdoptFloating(gst_pipeline_new(nullptr));
        gst_bin_add(GST_BIN(pipeline.get()), parsed.get());
    }
    session = std::make_unique<TPipelineSession>(std::move(pipeline));
    return S_OK;
}

TPipelineSession::TPipelineSession(GstRef<GstElement> pipeline)
    : pipeline_(std::move(pipeline)), watch_(std::make_unique<GstPipelineWatch>(pipeline_.get()))
{
    watch_->OnError([this](const TPipelineError& error) { Heard(error); });
    watch_->OnEndOfStream([this] { HeardEndOfStream(); });
}

TPipelineSession::~TPipelineSession()
{
    openingBound_.Cancel();
    releaseWatch_.reset();
    changed_ = nullptr;
    watch_.reset();
    if (state_ != TSessionState::LetGo && (change_ || GST_STATE_TARGET(pipeline_.get()) != GST_STATE_NULL))
        ToNull();
}

bool TPipelineSession::Active() const
{
    return Opening() || state_ == TSessionState::Running || state_ == TSessionState::Draining;
}

bool TPipelineSession::Opening() const
{
    return state_ == TSessionState::WaitingForDevice || state_ == TSessionState::Starting;
}

std::string TPipelineSession::SourceDevice() const
{
    const std::vector<std::string> files = HeldFilesOf(pipeline_.get());
    return files.empty() ? std::string() : files.front();
}

void TPipelineSession::Move(TSessionState to)
{
    if (to == state_)
        return;
    CheckSessionMove(state_, to);
    state_ = to;
    history_.push_back(to);
    if (changed_)
        changed_();
}

HRESULT TPipelineSession::Start()
{
    if (state_ != TSessionState::Built)
        return E_UNEXPECTED;
    ForgetLoggedCauses();
    if (PipelinesHoldingDevices() > 0) {
        // Watched before it is looked at: a release between the two is
        // heard all the same.
        releaseWatch_ = std::make_unique<TDeviceReleaseWatch>(wake_.Poster());
        if (const std::string held = HeldSource(); !held.empty()) {
            // Another blocked pipeline on the device would only add to what
            // waits for it: this one starts once the earlier run lets it go.
            PlatformLog::Add("Could not start the pipeline yet: " + held +
                             " is still held by an earlier run; recording begins once it is free");
            Move(TSessionState::WaitingForDevice);
            ReleaseBlockedFifoOpens();
            return S_FALSE;
        }
        releaseWatch_.reset();
    }
    return BeginPlaying();
}

HRESULT TPipelineSession::BeginPlaying()
{
    change_ = TStateChange::Begin(pipeline_.get(), GST_STATE_PLAYING, wake_.Poster());
    const auto bound = PipelineBounds().stateChange;
    const auto result = change_->WaitUntil(PipelineClock::now() + bound);
    if (result)
        return Started(*result);
    // A device that opens slowly (a tuner waiting for lock, a network
    // source slow to connect) records once it has: the start goes on.
    SayStillOpening(bound);
    Move(TSessionState::Starting);
    return S_FALSE;
}

void TPipelineSession::BeginOpening()
{
    releaseWatch_.reset();
    change_ = TStateChange::Begin(pipeline_.get(), GST_STATE_PLAYING, wake_.Poster());
    const auto bound = PipelineBounds().stateChange;
    openingBound_.Start(bound, [this, bound] {
        if (state_ == TSessionState::Starting)
            SayStillOpening(bound);
    });
    Move(TSessionState::Starting);
}

void TPipelineSession::SayStillOpening(std::chrono::milliseconds bound)
{
    PlatformLog::Add("Still opening after " + BoundText(bound) + ": " + StuckStateChange(pipeline_.get()) +
                     "; recording begins when it opens");
}

HRESULT TPipelineSession::Started(GstStateChangeReturn result)
{
    const bool late = state_ == TSessionState::Starting;
    change_.reset();
    openingBound_.Cancel();
    if (result == GST_STATE_CHANGE_FAILURE) {
        // The element that failed has posted why (a file that cannot be
        // opened does so before the change returns). Late, nobody takes the
        // code: the watch logs it.
        std::string text = "The pipeline could not be started";
        if (!late) {
            text = watch_->TakeError().value_or(text);
        } else {
            watch_->HandlePending();
            // The run ends by itself here: what the pipeline said ends it,
            // a device's failure to open unless it said otherwise.
            if (!endCause_)
                endCause_ = TPipelineError{"the pipeline", text, TFailedSide::Source};
        }
        Move(ToNull() == TNullResult::LetGo ? TSessionState::LetGo : TSessionState::Failed);
        return ResultWithText(text);
    }
    // A late open is told by the recording's account (the recorder's log).
    Move(TSessionState::Running);
    // What was heard while it opened is handled as if it came now.
    if (std::optional<TPipelineError> heard = std::exchange(endCause_, std::nullopt)) {
        if (heard->endOfStream)
            HeardEndOfStream();
        else
            Heard(*heard);
    }
    return StartResult(result);
}

void TPipelineSession::Woken()
{
    if (state_ == TSessionState::WaitingForDevice) {
        if (HeldSource().empty())
            BeginOpening();
        else
            ReleaseBlockedFifoOpens();  // another let-go run may be blocked in opening a FIFO
    } else if (state_ == TSessionState::Starting && change_) {
        if (const auto result = change_->Result())
            Started(*result);
    }
}

HRESULT TPipelineSession::Stop()
{
    watch_->HandlePending();
    switch (state_) {
    case TSessionState::Built:
    case TSessionState::Stopped:
    case TSessionState::LetGo:
        return S_OK;
    case TSessionState::WaitingForDevice:
        releaseWatch_.reset();
        Move(TSessionState::Stopped);
        return S_OK;
    case TSessionState::Starting: {
        if (const auto result = change_->Result()) {
            // It returned just now: a run like any other.
            Started(*result);
            return Stop();
        }
        endCause_.reset();  // ended by the stop, not by itself
        const TNullResult stopped = ToNull();
        Move(stopped == TNullResult::LetGo   ? TSessionState::LetGo
             : stopped == TNullResult::Failed ? TSessionState::Failed
                                              : TSessionState::Stopped);
        return stopped == TNullResult::Failed ? ResultWithText("The pipeline could not be stopped") : S_OK;
    }
    case TSessionState::Running:
    case TSessionState::Draining:
        break;
    case TSessionState::Failed:
        // At NULL already: every way into Failed went there.
        Move(TSessionState::Stopped);
        return S_OK;
    case TSessionState::SourceEnded:
        // At NULL after a source's error; at its end after end-of-stream.
        if (GST_STATE_TARGET(pipeline_.get()) != GST_STATE_NULL && ToNull() == TNullResult::LetGo) {
            Move(TSessionState::LetGo);
            return S_OK;
        }
        Move(TSessionState::Stopped);
        return S_OK;
    }
    // Running: no error and no end-of-stream has come (either would have
    // ended it by itself), so the writers are drained.
    Move(TSessionState::Draining);
    Drain();
    switch (ToNull()) {
    case TNullResult::Failed:
        Move(TSessionState::Failed);
        return ResultWithText("The pipeline could not be stopped");
    case TNullResult::LetGo:
        // Stopped as far as the recorder can tell: its next start records
        // on a new pipeline.
        Move(TSessionState::LetGo);
        return S_OK;
    case TNullResult::Done:
        break;
    }
    Move(TSessionState::Stopped);
    return S_OK;
}

TPipelineSession::TNullResult TPipelineSession::ToNull()
{
    if (const std::shared_ptr<TStateChange> opening = std::exchange(change_, nullptr)) {
        openingBound_.Cancel();
        // The change to PLAYING holds the state lock: its helper goes to
        // NULL once it returns.
        if (opening->LetGoUnlessReturned()) {
            LetGoPipeline("Stopped while still opening: " + StuckStateChange(pipeline_.get()) +
                          "; the pipeline is let go");
            return TNullResult::LetGo;
        }
    }
    const auto bound = PipelineBounds().stateChange;
    const auto change = ChangeStateBefore(pipeline_.get(), GST_STATE_NULL, PipelineClock::now() + bound);
    if (!change) {
        LetGoPipeline(LetGoText("stop", BoundText(bound), pipeline_.get()));
        return TNullResult::LetGo;
    }
    return *change == GST_STATE_CHANGE_FAILURE ? TNullResult::Failed : TNullResult::Done;
}

void TPipelineSession::LetGoPipeline(const std::string& line)
{
    PlatformLog::Add(line);
    const bool holdsTheDevice = LockUntouchedElements(pipeline_.get());
    CloseWritersBefore(pipeline_.get(), PipelineClock::now() + PipelineBounds().stateChange);
    if (!holdsTheDevice)
        return;
    HoldDevicesUntilFreed(pipeline_.get(), HeldFilesOf(pipeline_.get()), HeldText(pipeline_.get()));
    ReleaseBlockedFifoOpens();
}

std::string TPipelineSession::HeldSource() const
{
    if (PipelinesHoldingDevices() == 0)
        return {};
    for (const GstRef<GstElement>& source : SourceElementsOf(pipeline_.get()))
        if (const std::string device = DeviceOf(source.get()); !device.empty() && DeviceHeld(device))
            return SourceText(source.get());
    // The server drives one device: whatever an earlier run still blocks
    // on is it, whether or not this pipeline names it.
    return HeldDeviceText();
}

// An error while running: what was recorded before it is finished first,
// unless the writer itself failed (a full disk) or the pipeline is short of
// PLAYING (after an error a bin never gets there, and its writers wait in
// preroll for it); then the pipeline goes to NULL within its bound.
void TPipelineSession::Heard(const TPipelineError& error)
{
    if (state_ == TSessionState::Starting && !endCause_)
        endCause_ = error;  // the change's result will say whether it ends the run
    if (state_ != TSessionState::Running)
        return;
    endCause_ = error;
    if (error.side != TFailedSide::Writer)
        FinishAfterError();
    const TNullResult stopped = ToNull();
    if (stopped == TNullResult::LetGo)
        Move(TSessionState::LetGo);
    else
        Move(error.side == TFailedSide::Source ? TSessionState::SourceEnded : TSessionState::Failed);
}

void TPipelineSession::HeardEndOfStream()
{
    const TPipelineError ended{"", "end of stream", TFailedSide::Source, true};
    if (state_ == TSessionState::Starting && !endCause_)
        endCause_ = ended;  // handled once the change has returned
    if (state_ != TSessionState::Running)
        return;
    // The sources ended (a file read to its end): the files are complete.
    endCause_ = ended;
    Move(TSessionState::SourceEnded);
}

// Running: no end-of-stream has come yet (it would have ended the run).
void TPipelineSession::FinishAfterError()
{
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(pipeline_.get(), &state, nullptr, 0);
    if (state != GST_STATE_PLAYING)
        return;
    // The failing element has sent end-of-stream or stopped; other sources
    // (a second branch) are told to end too, so that every writer finishes.
    const SentFlag sent = SendEndOfStreamAside(pipeline_.get());
    const auto bound = PipelineBounds().finish;
    const TWatchdogExtension extension(bound);
    if (const GstPipelineWatch::TEndOfStreamWait wait = watch_->WaitForEndOfStream(PipelineClock::now() + bound);
        !wait.ended && !wait.writerFailed)
        PlatformLog::Add("Stopped after the error without end-of-stream: none came within " + BoundText(bound) +
                         "; the recording may be incomplete");
    if (!*sent)
        FlushSourcesAside(pipeline_.get());
}

// The pipeline was never paused, so end-of-stream goes in from where it
// stands, without a change of state first, whatever the source: a live one
// (playing, or stalled short of it, where end-of-stream is what completes
// the change) and one that prerolls (its own way to PLAYING goes on, and the
// source's thread takes end-of-stream once it gets there). The sources are
// sent it from a helper, since a source whose streaming thread is held holds
// the sender too. An error on the way has been logged by the watch already.
// The wait is longer while the writers still write (a queue that holds
// much), up to the longer of the two bounds.
void TPipelineSession::Drain()
{
    const TPipelineBounds& bounds = PipelineBounds();
    const auto start = PipelineClock::now();
    const auto longest = std::max(bounds.drain, bounds.drainCap);
    const auto cap = start + longest;
    auto deadline = start + bounds.drain;
    bool extended = false;
    const TWatchdogExtension extension(longest);
    const SentFlag sent = SendEndOfStreamAside(pipeline_.get());
    // Whatever ends the wait, a sender still held up must not hold up the
    // way to NULL.
    struct TUnblock {
        const SentFlag& sent;
        GstElement* pipeline;
        ~TUnblock()
        {
            if (!*sent)
                FlushSourcesAside(pipeline);
        }
    } unblock{sent, pipeline_.get()};
    // The writers' count, looked at every second of the wait: the wait goes
    // on past its bound while it grew since the last look.
    std::int64_t written = WrittenBytes();
    auto looked = start;
    bool errorSeen = false;
    for (;;) {
        const auto until = std::min(deadline, looked + 1s);
        const GstPipelineWatch::TEndOfStreamWait wait = watch_->WaitForEndOfStream(until);
        errorSeen = errorSeen || wait.errorSeen;
        if (wait.ended || wait.writerFailed)
            return;
        const auto now = PipelineClock::now();
        if (now < until)
            break;  // the bus has gone: nothing more will come
        const bool due = now >= deadline;
        const std::int64_t nowWritten = WrittenBytes();
        const bool grew = nowWritten > written;
        written = nowWritten;
        looked = now;
        if (due) {
            if (!grew || now >= cap)
                break;
            deadline = std::min(cap, now + 1s);
            extended = true;
        }
    }
    if (errorSeen)
        return;  // the error is in the log: the missing end-of-stream needs no line of its own
    const std::string waiting = SinksWithoutEndOfStream(pipeline_.get());
    PlatformLog::Add("Stopped without end-of-stream: none came within " +
                     (extended ? WholeSecondsText(PipelineClock::now() - start) : BoundText(bounds.drain)) +
                     (waiting.empty() ? std::string() : " (" + waiting + " did not get it)") +
                     "; the recording may be incomplete");
}

void TPipelineSession::CountSourceData()
{
    if (sourceBytes_)
        return;
    sourceBytes_ = std::make_shared<std::atomic<std::int64_t>>(0);
    ProbeSourceData(pipeline_.get(), sourceBytes_);
}

std::int64_t TPipelineSession::SourceBytes() const { return sourceBytes_ ? sourceBytes_->load() : 0; }

// The writers are the elements of the description, not what a writer that
// is a bin (splitmuxsink) holds inside.
std::vector<GstRef<GstElement>> TPipelineSession::Writers() const
{
    std::vector<GstRef<GstElement>> writers = ElementsInDescriptionOrder(GST_BIN(pipeline_.get()));
    std::erase_if(writers, [](const GstRef<GstElement>& element) { return !IsFileWriter(element.get()); });
    return writers;
}

std::int64_t TPipelineSession::WrittenBytes() const
{
    std::int64_t total = 0;
    for (const GstRef<GstElement>& writer : Writers())
        if (const GstRef<GstPad> pad = SinkPadOf(writer.get()))
            total += WrittenExtent(pad.get()).value_or(0);
    return total;
}
