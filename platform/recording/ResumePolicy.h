// SPDX-License-Identifier: GPL-2.0-or-later
// When a recording whose source failed runs again, and when it gives up. A
// plain object: the graph tells it what happened and when, and does what it
// answers (platform/recording/Recording.cpp). Main thread only.
// tests/resume_policy_test.cpp holds this table against the code.
//
//   state           what holds                               left by
//   Off             resume is off: a source's failure ends   Configure(on)
//                   the recording
//   Recording       data flows, or a stall is waited for     SourceFailed -> WaitingToRetry, or GaveUp
//                   (a stall never ends a recording)         when the longest gap has passed
//   WaitingToRetry  the source failed; the next run is due   RetryBegan -> Retrying
//                   after the back-off
//   Retrying        the graph runs again, no data from the   DataFromSource -> Recording;
//                   source since the failure                 SourceFailed -> WaitingToRetry, or GaveUp
//   GaveUp          the longest gap passed at a failure:     Begin
//                   the recording has ended
// Begin (a run the recorder asked for) and End (its stop) lead to Recording,
// or Off while resume is off.
//
// The back-off is 1 s, doubled at each failure that follows a run which got
// no data from its source, up to 10 s; data from the source resets it. A gap
// runs from a failure until data comes from the source again. The longest gap
// (ResumeMaxGapSeconds; 0: no limit) ends only the retries of a failing
// source, when it fails once more after the gap has passed.
#pragma once

#include <chrono>

enum class TResumeState { Off, Recording, WaitingToRetry, Retrying, GaveUp };

const char* ResumeStateName(TResumeState state);

class TResumePolicy {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kFirstBackoff{1000};
    static constexpr std::chrono::milliseconds kLongestBackoff{10000};

    void Configure(bool on, std::chrono::seconds maxGap);
    bool On() const { return on_; }
    std::chrono::seconds MaxGap() const { return maxGap_; }

    // A run the recorder asked for: no gap yet.
    void Begin();
    // What to do about a failure of the source: retry after the wait, or
    // give up (the longest gap has passed); nothing while off or given up.
    enum class TAction { None, Retry, GiveUp };
    struct TDecision {
        TAction action = TAction::None;
        std::chrono::milliseconds after{0};
    };
    TDecision SourceFailed(Clock::time_point now);
    void RetryBegan();
    // Data came from the source; true when that ends a gap.
    bool DataFromSource(Clock::time_point now);
    // The recording stops: a gap still open counts up to now.
    void End(Clock::time_point now);

    TResumeState State() const { return state_; }
    // A source has failed and no data has come from it since.
    bool Waiting() const { return state_ == TResumeState::WaitingToRetry || state_ == TResumeState::Retrying; }
    Clock::time_point GapStart() const { return gapStart_; }
    // Gaps and their time since Begin, for the summary at the end.
    int Gaps() const { return gaps_; }
    Clock::duration Lost() const { return lost_; }

private:
    void CloseGap(Clock::time_point now);

    bool on_ = false;
    std::chrono::seconds maxGap_{0};
    TResumeState state_ = TResumeState::Off;
    std::chrono::milliseconds backoff_ = kFirstBackoff;
    Clock::time_point gapStart_{};
    int gaps_ = 0;
    Clock::duration lost_{};
};
