// SPDX-License-Identifier: GPL-2.0-or-later
// One pipeline's whole life, from its description to its end: the one owner
// of a recording's pipeline. A session runs once; the graph builds a new one
// for every run (pads that appear at run time are linked once per pipeline).
// The main thread never waits for it without a bound: its changes of state
// run on helpers (platform/pipeline/PipelineJobs.h) with deadlines
// (platform/pipeline/PipelineBounds.h). Main thread only.
// tests/pipeline_session_test.cpp and tests/session_moves_test.cpp hold this
// table against the code; Move, the one setter, checks every move against it.
//
//   state            what holds                               left by
//   Built            parsed, at NULL, never started           Start -> Running, Starting (the change
//                                                             outlasts its bound), Failed, LetGo (it
//                                                             failed and its way to NULL outlasted the
//                                                             bound), WaitingForDevice (a let-go run
//                                                             still holds the device)
//   WaitingForDevice at NULL: an earlier, let-go pipeline     its release, heard on the main loop ->
//                    still holds the device (HeldDevices.h);  Starting (the change begins); Stop ->
//                    nothing of this one has begun            Stopped
//   Starting         the change to PLAYING is under way on    the change returns (heard on the main
//                    its helper, past its bound too (a slow   loop) -> Running, or Failed / LetGo when
//                    device)                                  it failed; Stop -> LetGo (still under
//                                                             way) or, when it returned just then, as
//                                                             from Running, or Stopped / Failed
//   Running          the change returned: the pipeline plays  Stop -> Draining; an error -> SourceEnded
//                    or prerolls towards PLAYING              (a source's) or Failed (any other
//                                                             element's), LetGo when NULL outlasted
//                                                             its bound; end-of-stream -> SourceEnded
//   Draining         inside Stop: end-of-stream runs down to  -> Stopped, LetGo or Failed
//                    the writers, within its bound
//   Stopped          at NULL after it left Built: spent       (none)
//   LetGo            a change outlasted its bound: its helper (none)
//                    takes the pipeline to NULL and frees it
//                    once the call returns; until then it
//                    holds the device (HeldDevices.h) if any
//                    of its sources had been reached
//   Failed           a change failed, or an element other     Stop -> Stopped
//                    than a source failed while running (a
//                    full disk): at NULL
//   SourceEnded      its source failed (what was written is   Stop -> Stopped, or LetGo when it ended
//                    finished first: at NULL) or ended        at its end-of-stream and NULL outlasted
//                    (end-of-stream: at its end)              the bound
//
// Failed is never let go: every way into it has reached NULL (a way there
// that outlasts its bound ends in LetGo instead), so Failed -> LetGo cannot
// happen. Letting the pipeline go is one member (LetGoPipeline), whatever
// outlasted its bound: the change to PLAYING, the way to NULL, or either
// inside the destructor.
//
// A session that ended by itself (Failed or SourceEnded while running, or
// LetGo on the way to NULL after it) keeps what ended it (EndCause).
#pragma once

#include "platform/com/Com.h"
#include "platform/pipeline/GstPipelineWatch.h"
#include "platform/gst/GstRef.h"
#include "platform/pipeline/MainLoopTimer.h"
#include "platform/pipeline/MainLoopWake.h"
#include "platform/pipeline/PipelineJobs.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TDeviceReleaseWatch;

enum class TSessionState { Built, Starting, Running, Draining, Stopped, LetGo, Failed, SourceEnded, WaitingForDevice };

const char* SessionStateName(TSessionState state);

struct TSessionTransition {
    TSessionState from;
    TSessionState to;
};

// Every move a session makes, as the table above lists them.
inline constexpr TSessionTransition kSessionTransitions[] = {
    {TSessionState::Built, TSessionState::Starting},
    {TSessionState::Built, TSessionState::Running},
    {TSessionState::Built, TSessionState::Failed},
    {TSessionState::Built, TSessionState::LetGo},
    {TSessionState::Built, TSessionState::WaitingForDevice},
    {TSessionState::WaitingForDevice, TSessionState::Starting},
    {TSessionState::WaitingForDevice, TSessionState::Stopped},
    {TSessionState::Starting, TSessionState::Running},
    {TSessionState::Starting, TSessionState::Failed},
    {TSessionState::Starting, TSessionState::LetGo},
    {TSessionState::Starting, TSessionState::Stopped},
    {TSessionState::Running, TSessionState::Draining},
    {TSessionState::Running, TSessionState::SourceEnded},
    {TSessionState::Running, TSessionState::Failed},
    {TSessionState::Running, TSessionState::LetGo},
    {TSessionState::Draining, TSessionState::Stopped},
    {TSessionState::Draining, TSessionState::LetGo},
    {TSessionState::Draining, TSessionState::Failed},
    {TSessionState::Failed, TSessionState::Stopped},
    {TSessionState::SourceEnded, TSessionState::Stopped},
    {TSessionState::SourceEnded, TSessionState::LetGo},
};

bool SessionTransitionListed(TSessionState from, TSessionState to);

// The check of every move: true when the table lists it. An unlisted move
// is a fault of the session's code: it asserts in a debug build, and is
// logged in a release build (where the session still makes the move, so
// that its state stays the truth).
bool CheckSessionMove(TSessionState from, TSessionState to);

class TPipelineSession {
public:
    // A session on a pipeline parsed from description; none, with GStreamer's
    // reason in the code's text, when it does not parse.
    static HRESULT Build(const std::string& description, std::unique_ptr<TPipelineSession>& session);
    explicit TPipelineSession(GstRef<GstElement> pipeline);
    // Takes a pipeline that has not been stopped to NULL within the bound,
    // or lets it go; never drains.
    ~TPipelineSession();
    TPipelineSession(const TPipelineSession&) = delete;
    TPipelineSession& operator=(const TPipelineSession&) = delete;

    GstElement* Pipeline() const { return pipeline_.get(); }
    TSessionState State() const { return state_; }
    // Every state the session has been in, the first one Built.
    const std::vector<TSessionState>& History() const { return history_; }
    // What ended the session by itself, if anything did.
    const std::optional<TPipelineError>& EndCause() const { return endCause_; }
    // WaitingForDevice, Starting, Running or Draining: the recorder's run goes on.
    bool Active() const;
    // WaitingForDevice or Starting: the run has not opened its device yet.
    bool Opening() const;
    // The device or file the pipeline's sources read ("/dev/dvb/adapter0/
    // dvr0", the file of a file: URI), for a status that names what it
    // waits for; "" when they name none.
    std::string SourceDevice() const;
    // Told on the main thread after every change of State, also one that
    // Start or Stop makes. It must not end the session.
    void OnChanged(std::function<void()> changed) { changed_ = std::move(changed); }

    // Built only (E_UNEXPECTED otherwise). S_OK: playing; S_FALSE: under
    // way (prerolling, opening past the bound, waiting for a held device);
    // a failure with its cause in the code's text. What comes later (the
    // device comes free, the change returns) is heard on the main loop.
    HRESULT Start();
    // Ends the run: drains a running pipeline, then NULL within the bound,
    // or lets it go. S_OK but when NULL could not be reached.
    HRESULT Stop();

    // Counts from now on what the sources deliver (before Start; a probe on
    // every buffer, so only where the count is wanted: a retry's run).
    void CountSourceData();
    // Bytes the sources have delivered since CountSourceData.
    std::int64_t SourceBytes() const;
    // The pipeline's file writers, in the order of its description, and the
    // bytes they have written.
    std::vector<GstRef<GstElement>> Writers() const;
    std::int64_t WrittenBytes() const;
    // Handles what the bus holds now (before the state is looked at).
    void HandlePending() { watch_->HandlePending(); }

private:
    void Move(TSessionState to);
    // Posted from the helpers: a held device has come free, or the change
    // to PLAYING has returned.
    void Woken();
    // The change to PLAYING, from Start: waits for it within the bound.
    HRESULT BeginPlaying();
    // The change to PLAYING once the device is free: heard when it returns.
    void BeginOpening();
    // The change begun by BeginPlaying or BeginOpening has returned.
    HRESULT Started(GstStateChangeReturn result);
    void SayStillOpening(std::chrono::milliseconds bound);
    void Heard(const TPipelineError& error);
    void HeardEndOfStream();
    void FinishAfterError();
    void Drain();
    // To NULL within the bound: a change to PLAYING still under way is let
    // go, and so is a way to NULL that outlasts the bound.
    enum class TNullResult { Done, Failed, LetGo };
    TNullResult ToNull();
    // The one way a pipeline is let go: `line` says so in the log; its
    // writers are closed on their own, it holds the device until it is
    // freed, and a FIFO open it is blocked in is released.
    void LetGoPipeline(const std::string& line);
    // What an earlier run holds that keeps this one from starting, for the
    // log: this pipeline's source on a held device, else what the earlier
    // run holds (the server drives one device); "" when nothing is held.
    std::string HeldSource() const;

    GstRef<GstElement> pipeline_;
    std::unique_ptr<GstPipelineWatch> watch_;
    TSessionState state_ = TSessionState::Built;
    std::vector<TSessionState> history_{TSessionState::Built};
    std::optional<TPipelineError> endCause_;
    std::function<void()> changed_;
    // While Starting: the change to PLAYING.
    std::shared_ptr<TStateChange> change_;
    // While Starting after a wait for the device: the bound past which the
    // log says the device is still opening.
    TMainLoopTimer openingBound_;
    TMainLoopWake wake_{[this] { Woken(); }};
    // While WaitingForDevice: the releases of held pipelines, posted to wake_.
    std::unique_ptr<TDeviceReleaseWatch> releaseWatch_;
    // What the sources deliver, counted once CountSourceData asked for it.
    std::shared_ptr<std::atomic<std::int64_t>> sourceBytes_;
};
