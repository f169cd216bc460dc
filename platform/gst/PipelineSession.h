// One pipeline's whole life, from its description to its end: the one owner
// of a recording's pipeline. A session runs once; the graph builds a new one
// for every run (pads that appear at run time are linked once per pipeline).
// The main thread never waits for it without a bound: its changes of state
// run on helpers (platform/gst/PipelineJobs.h) with deadlines
// (platform/gst/PipelineBounds.h). Main thread only.
// tests/pipeline_session_test.cpp holds this table against the code.
//
//   state        what holds                                  left by
//   Built        parsed, at NULL, never started              Start -> Starting, Running or Failed
//   Starting     the change to PLAYING is under way, past    the change returns -> Running, or Failed
//                its bound too (a slow device), or waits     when it failed; Stop -> LetGo (a change
//                for a device that an earlier run holds      under way) or Stopped (none begun yet)
//   Running      the change returned: the pipeline plays     Stop -> Draining; an error -> SourceEnded
//                or prerolls towards PLAYING                 (a source's) or Failed (any other element's);
//                                                            end-of-stream -> SourceEnded
//   Draining     inside Stop: end-of-stream runs down to     -> Stopped, LetGo or Failed
//                the writers, within its bound
//   Stopped      at NULL after it left Built: spent          (none)
//   LetGo        a change outlasted its bound: its helper    (none)
//                takes the pipeline to NULL and frees it
//                once the call returns; until then its
//                sources' devices are held (HeldDevices.h)
//   Failed       a change failed, or an element other than   Stop -> Stopped
//                a source failed while running (a full
//                disk): at NULL, or let go
//   SourceEnded  its source failed (what was written is      Stop -> Stopped
//                finished first: at NULL, or let go) or
//                ended (end-of-stream: at its end)
//
// A session that ended by itself (Failed or SourceEnded while running, or
// LetGo on the way to NULL after it) keeps what ended it (EndCause).
#pragma once

#include "platform/com/Com.h"
#include "platform/gst/GstPipelineWatch.h"
#include "platform/gst/GstRef.h"
#include "platform/gst/MainLoopTimer.h"
#include "platform/gst/PipelineJobs.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class TSessionState { Built, Starting, Running, Draining, Stopped, LetGo, Failed, SourceEnded };

const char* SessionStateName(TSessionState state);

struct TSessionTransition {
    TSessionState from;
    TSessionState to;
};

// Every move a session makes, as the table above lists them.
inline constexpr TSessionTransition kSessionTransitions[] = {
    {TSessionState::Built, TSessionState::Starting},     {TSessionState::Built, TSessionState::Running},
    {TSessionState::Built, TSessionState::Failed},       {TSessionState::Starting, TSessionState::Running},
    {TSessionState::Starting, TSessionState::Failed},    {TSessionState::Starting, TSessionState::LetGo},
    {TSessionState::Starting, TSessionState::Stopped},   {TSessionState::Running, TSessionState::Draining},
    {TSessionState::Running, TSessionState::SourceEnded}, {TSessionState::Running, TSessionState::Failed},
    {TSessionState::Running, TSessionState::LetGo},      {TSessionState::Draining, TSessionState::Stopped},
    {TSessionState::Draining, TSessionState::LetGo},     {TSessionState::Draining, TSessionState::Failed},
    {TSessionState::Failed, TSessionState::Stopped},     {TSessionState::SourceEnded, TSessionState::Stopped},
};

bool SessionTransitionListed(TSessionState from, TSessionState to);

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
    // Starting, Running or Draining: the recorder's run goes on.
    bool Active() const;
    // Told on the main thread after every change of State, also one that
    // Start or Stop makes. It must not end the session.
    void OnChanged(std::function<void()> changed) { changed_ = std::move(changed); }

    // Built only (E_UNEXPECTED otherwise). S_OK: playing; S_FALSE: under
    // way (prerolling, opening past the bound, waiting for a held device);
    // a failure with its cause in the code's text.
    HRESULT Start();
    // Ends the run: drains a running pipeline, then NULL within the bound,
    // or lets it go. S_OK but when NULL could not be reached.
    HRESULT Stop();

    // Counts from now on what the sources deliver (before Start; a probe on
    // every buffer, so only where the count is wanted: a retry's run).
    void CountSourceData();
    // Bytes the sources have delivered since CountSourceData.
    std::int64_t SourceBytes() const;
    // Bytes the pipeline's file writers have written, and their files.
    std::int64_t WrittenBytes() const;
    std::string WriterFiles() const;
    // Handles what the bus holds now (before the state is looked at).
    void HandlePending() { watch_->HandlePending(); }

private:
    void Move(TSessionState to);
    // The change to PLAYING, from Start or once the device is free.
    HRESULT BeginPlaying();
    // The change begun by BeginPlaying has returned.
    HRESULT Started(GstStateChangeReturn result);
    // Looks, while Starting, whether the device is free or the change has returned.
    void CheckStart();
    void Heard(const TPipelineError& error);
    void HeardEndOfStream();
    void FinishAfterError();
    void Drain();
    // NULL within the bound; false when the pipeline was let go.
    enum class TNullResult { Done, Failed, LetGo };
    TNullResult ToNull();
    void HoldDevices();
    // The source whose device an earlier run holds, by path and device; "".
    std::string HeldSource() const;
    std::vector<GstRef<GstElement>> Writers() const;

    GstRef<GstElement> pipeline_;
    std::unique_ptr<GstPipelineWatch> watch_;
    TSessionState state_ = TSessionState::Built;
    std::vector<TSessionState> history_{TSessionState::Built};
    std::optional<TPipelineError> endCause_;
    std::function<void()> changed_;
    // While Starting: the change to PLAYING, or none while the device is held.
    std::shared_ptr<TStateChange> change_;
    PipelineClock::time_point startedAt_{};
    TMainLoopTimer startCheck_;
    std::shared_ptr<std::atomic<std::int64_t>> sourceBytes_;
    bool countingSourceData_ = false;
};
