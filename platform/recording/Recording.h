// SPDX-License-Identifier: GPL-2.0-or-later
// One recording's whole life, from the Run the recorder asks for to its
// Stop, across the pipelines that retries build: the one owner of the
// graph's description, its places and writers (the file each was given and
// the continuation files after it), the current session
// (platform/pipeline/PipelineSession.h), the resume policy
// (platform/recording/ResumePolicy.h) and the counts. The graph
// (platform/filtergraph/GstPipelineGraph.h) only adapts it to the recorder's
// interfaces. Main thread only.
// tests/recording_moves_test.cpp holds this table against the code.
//
//   state             what holds                              left by
//   Idle              no run the recorder asked for, or it    Run -> Opening (the device is slow or held)
//                     has stopped                             or Recording; a Run that fails stays
//   Opening           the pipeline runs; its device has not   the device opens -> Recording; it fails
//                     opened yet                              -> WaitingForSource (resume on) or Ended;
//                                                             Pause or Stop -> Stopping
//   Recording         data reaches the files                  nothing written for the quiet bound ->
//                                                             Stalled; the source fails or ends ->
//                                                             WaitingForSource (resume on) or Ended;
//                                                             an element between fails -> Ended; the
//                                                             writer fails -> WriterFailed; Pause or
//                                                             Stop -> Stopping
//   Stalled           nothing has reached the files for the   data again -> Recording; otherwise as
//                     quiet bound (waited for, however long)  Recording
//   WaitingForSource  the source failed or ended: a retry is  data from the source -> Recording; the
//                     due, or runs without data yet           longest gap passed -> Ended; a retry's
//                                                             writer fails -> WriterFailed; Pause or
//                                                             Stop -> Stopping
//   Stopping          Pause came: the pipeline runs on until  Stop -> Idle; a Run -> back to the state
//                     Stop drains it                          Pause left
//   Ended             ended by itself: the source gave up,    Pause or Stop -> Stopping
//                     ended with resume off, read a file to
//                     its end, or an element failed
//   WriterFailed      ended by itself: writing failed (a      Pause or Stop -> Stopping
//                     full disk)
//
// Every state is changed by Move, which checks it against kRecordingMoves
// (an unlisted move asserts in a debug build and is logged otherwise) and
// tells the listener once.
#pragma once

#include "platform/com/RecordingResume.h"
#include "platform/recording/ElementPlace.h"
#include "platform/pipeline/MainLoopTimer.h"
#include "platform/pipeline/PipelineBounds.h"
#include "platform/pipeline/PipelineSession.h"
#include "platform/recording/ResumePolicy.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct TRecordingMove {
    TRecordingStatus from;
    TRecordingStatus to;
};

// Every move a recording makes, as the table above lists them.
inline constexpr TRecordingMove kRecordingMoves[] = {
    {TRecordingStatus::Idle, TRecordingStatus::Opening},
    {TRecordingStatus::Idle, TRecordingStatus::Recording},
    {TRecordingStatus::Opening, TRecordingStatus::Recording},
    {TRecordingStatus::Opening, TRecordingStatus::WaitingForSource},
    {TRecordingStatus::Opening, TRecordingStatus::Ended},
    {TRecordingStatus::Opening, TRecordingStatus::WriterFailed},
    {TRecordingStatus::Opening, TRecordingStatus::Stopping},
    {TRecordingStatus::Recording, TRecordingStatus::Stalled},
    {TRecordingStatus::Recording, TRecordingStatus::WaitingForSource},
    {TRecordingStatus::Recording, TRecordingStatus::Ended},
    {TRecordingStatus::Recording, TRecordingStatus::WriterFailed},
    {TRecordingStatus::Recording, TRecordingStatus::Stopping},
    {TRecordingStatus::Stalled, TRecordingStatus::Recording},
    {TRecordingStatus::Stalled, TRecordingStatus::WaitingForSource},
    {TRecordingStatus::Stalled, TRecordingStatus::Ended},
    {TRecordingStatus::Stalled, TRecordingStatus::WriterFailed},
    {TRecordingStatus::Stalled, TRecordingStatus::Stopping},
    {TRecordingStatus::WaitingForSource, TRecordingStatus::Recording},
    {TRecordingStatus::WaitingForSource, TRecordingStatus::Ended},
    {TRecordingStatus::WaitingForSource, TRecordingStatus::WriterFailed},
    {TRecordingStatus::WaitingForSource, TRecordingStatus::Stopping},
    {TRecordingStatus::Stopping, TRecordingStatus::Idle},
    {TRecordingStatus::Stopping, TRecordingStatus::Opening},
    {TRecordingStatus::Stopping, TRecordingStatus::Recording},
    {TRecordingStatus::Stopping, TRecordingStatus::Stalled},
    {TRecordingStatus::Stopping, TRecordingStatus::WaitingForSource},
    {TRecordingStatus::Ended, TRecordingStatus::Stopping},
    {TRecordingStatus::WriterFailed, TRecordingStatus::Stopping},
};

bool RecordingMoveListed(TRecordingStatus from, TRecordingStatus to);

class TRecording {
public:
    // On an empty pipeline until Load.
    TRecording();
    ~TRecording();
    TRecording(const TRecording&) = delete;
    TRecording& operator=(const TRecording&) = delete;

    // A new description (UTF-8 text): its session and its places. A failure
    // leaves what was loaded before.
    HRESULT Load(std::string description);
    const std::vector<std::shared_ptr<TElementPlace>>& Places() const { return places_; }
    GstElement* Pipeline() const { return session_->Pipeline(); }
    const TPipelineSession& Session() const { return *session_; }
    TResumeState ResumeState() const { return resume_.State(); }
    // Handles what the bus holds now (before the state is looked at).
    void HandlePending() { session_->HandlePending(); }

    void SetResume(bool on, std::int32_t maxGapSeconds);
    // Told once for every change of Status, with the account after it.
    void OnChanged(std::function<void(const TRecordingAccount&)> changed) { changed_ = std::move(changed); }
    TRecordingStatus Status() const { return status_; }
    // Every state since the first Run, Idle first.
    const std::vector<TRecordingStatus>& History() const { return history_; }

    // The recorder's run: S_OK playing, S_FALSE under way (the device still
    // opens); a failure leaves the recording Idle. A Run while one goes on
    // (Pause left it) goes on.
    HRESULT Run();
    // The recorder pauses only to stop next: the pipeline runs on.
    void Pause();
    HRESULT Stop();

    TRecordingAccount Account() const;
    std::vector<std::string> Files(const std::string& first) const;

    // Test seam: the file of an unlisted move is told here instead of asserting.
    static void OnUnlistedMoveForTesting(std::function<void(TRecordingStatus, TRecordingStatus)> seen);
    // Test seam: moves the state as the code would.
    void MoveForTesting(TRecordingStatus to) { Move(to); }

private:
    void Move(TRecordingStatus to);
    // Puts session in place of the current one and follows it.
    void Replace(std::unique_ptr<TPipelineSession> session);
    // Builds a new session from the description and rebinds the places.
    HRESULT Rebuild();
    void SessionChanged();
    // A run the recorder asked for begins anew: its files are the first.
    void Begin();
    // The recorder's stop: no more retries; empty continuations go.
    void End();
    // The session ended by itself while recording.
    void SessionEnded(const TPipelineError& cause);
    void EndedByItself(TRecordingStatus status, std::string because);
    // The source failed (again): the policy says when to retry, or that it gives up.
    void RetryOrGiveUp();
    void Retry();
    // Points the writers at where the recording goes on.
    bool PrepareWriters();
    // The counts: data from the source again, the writers quiet.
    void WatchData();
    void LookAtData();
    void RemoveEmptyContinuations();
    // Data has reached the writers for the first time in this recording.
    void Began();
    std::string WriterFiles() const;
    // The device a starting session waits for.
    std::string DeviceWaitedFor() const;
    bool Going() const;

    std::unique_ptr<TPipelineSession> session_;
    // What Load read; each new session is built from it.
    std::string description_;
    // The pipeline's elements in description order, as the filters see them.
    std::vector<std::shared_ptr<TElementPlace>> places_;
    std::function<void(const TRecordingAccount&)> changed_;
    TRecordingStatus status_ = TRecordingStatus::Idle;
    std::vector<TRecordingStatus> history_{TRecordingStatus::Idle};
    // What Pause left: a Run goes back to it.
    TRecordingStatus beforePause_ = TRecordingStatus::Idle;

    TResumePolicy resume_;
    std::string failedSource_;  // the element whose failure or end is retried
    const char* sourceFault_ = "failed";  // what it did: "failed" or "ended"
    std::int64_t lastSourceBytes_ = 0;
    std::int64_t lastWritten_ = 0;
    PipelineClock::time_point lastGrowth_{};
    TMainLoopTimer retryTimer_;
    TMainLoopTimer dataTimer_;

    // The account.
    std::uint64_t run_ = 0;
    PipelineClock::time_point ranAt_{};
    std::optional<PipelineClock::time_point> beganAt_;
    std::optional<PipelineClock::time_point> endedAt_;
    std::string endedBecause_;
};
