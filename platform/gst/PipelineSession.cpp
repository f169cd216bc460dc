#include "platform/gst/PipelineSession.h"

#include "platform/gst/BinWalk.h"
#include "platform/gst/ElementProperties.h"
#include "platform/gst/GstFilter.h"
#include "platform/gst/GstFilterEnum.h"
#include "platform/gst/HeldDevices.h"
#include "platform/gst/LoggedCause.h"
#include "platform/gst/PipelineBounds.h"
#include "platform/gst/WaitDiagnosis.h"
#include "platform/gst/WriterNames.h"
#include "platform/gst/WrittenExtent.h"
#include "platform/log/PlatformLog.h"
#include "platform/os/ServiceWatchdog.h"
#include "platform/text/SystemErrorText.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <utility>

namespace {

using namespace std::chrono_literals;

// How often a start under way past its bound is looked at.
constexpr std::chrono::milliseconds kStartCheck = 100ms;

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

}  // namespace

const char* SessionStateName(TSessionState state)
{
    // In the order of TSessionState.
    constexpr const char* kNames[] = {"Built", "Starting", "Running", "Draining",
                                      "Stopped", "LetGo", "Failed", "SourceEnded"};
    const auto index = static_cast<std::size_t>(state);
    return index < std::size(kNames) ? kNames[index] : "?";
}

bool SessionTransitionListed(TSessionState from, TSessionState to)
{
    return std::any_of(std::begin(kSessionTransitions), std::end(kSessionTransitions),
                       [&](const TSessionTransition& t) { return t.from == from && t.to == to; });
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
    : pipeline_(std::move(pipeline)),
      watch_(std::make_unique<GstPipelineWatch>(pipeline_.get())),
      sourceBytes_(std::make_shared<std::atomic<std::int64_t>>(0))
{
    watch_->OnError([this](const TPipelineError& error) { Heard(error); });
    watch_->OnEndOfStream([this] { HeardEndOfStream(); });
}

TPipelineSession::~TPipelineSession()
{
    startCheck_.Cancel();
    changed_ = nullptr;
    watch_.reset();
    if (state_ == TSessionState::Starting && change_ && change_->LetGoUnlessReturned()) {
        HoldDevices();
        return;
    }
    if (state_ != TSessionState::LetGo && GST_STATE_TARGET(pipeline_.get()) != GST_STATE_NULL &&
        !StopWithin(pipeline_.get(), PipelineBounds().stateChange))
        HoldDevices();
}

bool TPipelineSession::Active() const
{
    return state_ == TSessionState::Starting || state_ == TSessionState::Running || state_ == TSessionState::Draining;
}

void TPipelineSession::Move(TSessionState to)
{
    if (to == state_)
        return;
    // A move the table does not list is a fault of this file; the history
    // shows it to the test that holds the table.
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
    startedAt_ = PipelineClock::now();
    if (const std::string held = HeldSource(); !held.empty()) {
        // Another blocked pipeline on the device would only add to what
        // waits for it: this one starts once the earlier run lets it go.
        PlatformLog::Add("Could not start the pipeline yet: " + held +
                         " is still held by an earlier run; recording begins once it is free");
        Move(TSessionState::Starting);
        startCheck_.Start(kStartCheck, [this] { CheckStart(); });
        return S_FALSE;
    }
    return BeginPlaying();
}

HRESULT TPipelineSession::BeginPlaying()
{
    change_ = TStateChange::Begin(pipeline_.get(), GST_STATE_PLAYING);
    const auto bound = PipelineBounds().stateChange;
    const auto result = change_->WaitUntil(PipelineClock::now() + bound);
    if (result)
        return Started(*result);
    // A device that opens slowly (a tuner waiting for lock, a network
    // source slow to connect) records once it has: the start goes on.
    PlatformLog::Add("Still opening after " + BoundText(bound) + ": " + StuckStateChange(pipeline_.get()) +
                     "; recording begins when it opens");
    Move(TSessionState::Starting);
    startCheck_.Start(kStartCheck, [this] { CheckStart(); });
    return S_FALSE;
}

HRESULT TPipelineSession::Started(GstStateChangeReturn result)
{
    const bool late = state_ == TSessionState::Starting;
    change_.reset();
    startCheck_.Cancel();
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
        if (ToNull() == TNullResult::LetGo) {
            Move(TSessionState::LetGo);
            return ResultWithText(text);
        }
        Move(TSessionState::Failed);
        return ResultWithText(text);
    }
    // A late open is told by the recording's account (the recorder's log).
    Move(TSessionState::Running);
    // An error heard while it opened is handled as one that comes now.
    if (std::optional<TPipelineError> heard = std::exchange(endCause_, std::nullopt))
        Heard(*heard);
    return StartResult(result);
}

void TPipelineSession::CheckStart()
{
    if (state_ != TSessionState::Starting)
        return;
    if (!change_) {
        if (HeldSource().empty()) {
            BeginPlaying();
            return;
        }
    } else if (const auto result = change_->Result()) {
        Started(*result);
        return;
    }
    startCheck_.Start(kStartCheck, [this] { CheckStart(); });
}

HRESULT TPipelineSession::Stop()
{
    watch_->HandlePending();
    switch (state_) {
    case TSessionState::Built:
    case TSessionState::Stopped:
    case TSessionState::LetGo:
        return S_OK;
    case TSessionState::Starting:
        startCheck_.Cancel();
        if (!change_) {
            Move(TSessionState::Stopped);
            return S_OK;
        }
        if (change_->LetGoUnlessReturned()) {
            PlatformLog::Add("Stopped while still opening: " + StuckStateChange(pipeline_.get()) +
                             "; the pipeline is let go");
            CloseWritersBefore(pipeline_.get(), PipelineClock::now() + PipelineBounds().stateChange);
            HoldDevices();
            change_.reset();
            endCause_.reset();  // ended by the stop, not by itself
            Move(TSessionState::LetGo);
            return S_OK;
        }
        // It returned just now: a run like any other.
        Started(*change_->Result());
        if (state_ != TSessionState::Running)
            return Stop();
        break;
    case TSessionState::Running:
    case TSessionState::Draining:
        break;
    case TSessionState::Failed:
    case TSessionState::SourceEnded:
        // Ended by itself: at NULL already, or at its end-of-stream.
        if (GST_STATE_TARGET(pipeline_.get()) != GST_STATE_NULL && ToNull() == TNullResult::LetGo) {
            Move(TSessionState::LetGo);
            return S_OK;
        }
        Move(TSessionState::Stopped);
        return S_OK;
    }
    Move(TSessionState::Draining);
    if (!watch_->ErrorPosted() && !watch_->EndOfStream())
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
    const auto change = StopWithin(pipeline_.get(), PipelineBounds().stateChange);
    if (!change) {
        HoldDevices();
        return TNullResult::LetGo;
    }
    return *change == GST_STATE_CHANGE_FAILURE ? TNullResult::Failed : TNullResult::Done;
}

void TPipelineSession::HoldDevices() { HoldDevicesUntilFreed(pipeline_.get(), SourceDevicesOf(pipeline_.get())); }

std::string TPipelineSession::HeldSource() const
{
    for (const GstRef<GstElement>& source : SourceElementsOf(pipeline_.get()))
        if (const std::string device = DeviceOf(source.get()); !device.empty() && DeviceHeld(device))
            return ElementPath(source.get()) + " (\"" + device + "\")";
    return {};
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
    if (state_ != TSessionState::Running)
        return;
    // The sources ended (a file read to its end): the files are complete.
    endCause_ = TPipelineError{"", "end of stream", TFailedSide::Source, true};
    Move(TSessionState::SourceEnded);
}

void TPipelineSession::FinishAfterError()
{
    if (watch_->EndOfStream())
        return;
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(pipeline_.get(), &state, nullptr, 0);
    if (state != GST_STATE_PLAYING)
        return;
    // The failing element has sent end-of-stream or stopped; other sources
    // (a second branch) are told to end too, so that every writer finishes.
    const SentFlag sent = SendEndOfStreamAside(pipeline_.get());
    const auto bound = PipelineBounds().finish;
    const TWatchdogExtension extension(bound);
    if (!watch_->WaitForEndOfStream(PipelineClock::now() + bound) && !watch_->WriterFailed())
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
    for (;;) {
        const auto until = std::min(deadline, looked + 1s);
        if (watch_->WaitForEndOfStream(until) || watch_->WriterFailed())
            return;
        const auto now = PipelineClock::now();
        if (now < until)
            break;  // the bus has gone: nothing more will come
        const bool due = now >= deadline;
        if (!due && now < looked + 1s)
            continue;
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
    if (watch_->ErrorPosted())
        return;
    const std::string waiting = SinksWithoutEndOfStream(pipeline_.get());
    PlatformLog::Add("Stopped without end-of-stream: none came within " +
                     (extended ? WholeSecondsText(PipelineClock::now() - start) : BoundText(bounds.drain)) +
                     (waiting.empty() ? std::string() : " (" + waiting + " did not get it)") +
                     "; the recording may be incomplete");
}

void TPipelineSession::CountSourceData()
{
    if (!countingSourceData_)
        ProbeSourceData(pipeline_.get(), sourceBytes_);
    countingSourceData_ = true;
}

std::int64_t TPipelineSession::SourceBytes() const { return sourceBytes_->load(); }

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

std::string TPipelineSession::WriterFiles() const
{
    std::string files;
    for (const GstRef<GstElement>& writer : Writers())
        files += (files.empty() ? "" : ", ") + WriterFile(writer.get());
    return files.empty() ? "no file" : files;
}
