// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/recording/ResumePolicy.h"

#include <algorithm>
#include <iterator>

// Decides, from the times its caller passes in, whether a failed source is retried, after what
// wait, and when to give up. It reads no clock and starts no timer, so the caller waits out the
// returned delay and then reports RetryBegan. SourceFailed opens a gap that further failures
// share, until data, the end or giving up closes it through CloseGap.
const char* ResumeStateName(TResumeState state)
{
    // In the order of TResumeState.
    constexpr const char* kNames[] = {"Off", "Recording", "WaitingToRetry", "Retrying", "GaveUp"};
    const auto index = static_cast<std::size_t>(state);
    return index < std::size(kNames) ? kNames[index] : "?";
}

void TResumePolicy::Configure(bool on, std::chrono::seconds maxGap)
{
    on_ = on;
    // A negative gap becomes 0, which SourceFailed takes as no limit.
    maxGap_ = std::max(maxGap, std::chrono::seconds{0});
    if (!Waiting() && state_ != TResumeState::GaveUp)
        state_ = on_ ? TResumeState::Recording : TResumeState::Off;
}

void TResumePolicy::Begin()
{
    state_ = on_ ? TResumeState::Recording : TResumeState::Off;
    backoff_ = kFirstBackoff;
    gaps_ = 0;
    lost_ = {};
}

TResumePolicy::TDecision TResumePolicy::SourceFailed(Clock::time_point now)
{
    if (state_ == TResumeState::Off || state_ == TResumeState::GaveUp)
        return {};
    // Data since the last failure ended the gap then (DataFromSource): this
    // failure starts a new one, with the first back-off.
    if (!Waiting()) {
        gapStart_ = now;
        backoff_ = kFirstBackoff;
    }
    // The first failure measures a gap of zero, so it always gets a retry. With a 60 s limit, a
    // failure at 59 s still retries and one at 60 s gives up.
    if (maxGap_.count() > 0 && now - gapStart_ >= maxGap_) {
        CloseGap(now);
        state_ = TResumeState::GaveUp;
        return {TAction::GiveUp, std::chrono::milliseconds{0}};
    }
    const std::chrono::milliseconds wait = backoff_;
    // Sets the wait for the next failure: 1, 2, 4, 8, then 10 s instead of 16.
    backoff_ = std::min(backoff_ * 2, kLongestBackoff);
    state_ = TResumeState::WaitingToRetry;
    return {TAction::Retry, wait};
}

void TResumePolicy::RetryBegan()
{
    if (state_ == TResumeState::WaitingToRetry)
        state_ = TResumeState::Retrying;
}

bool TResumePolicy::DataFromSource(Clock::time_point now)
{
    if (!Waiting())
        return false;
    CloseGap(now);
    backoff_ = kFirstBackoff;
    state_ = TResumeState::Recording;
    return true;
}

void TResumePolicy::End(Clock::time_point now)
{
    // After GaveUp the gap is already counted, so it isn't added twice.
    if (Waiting())
        CloseGap(now);
    state_ = on_ ? TResumeState::Recording : TResumeState::Off;
    backoff_ = kFirstBackoff;
}

void TResumePolicy::CloseGap(Clock::time_point now)
{
    ++gaps_;
    lost_ += now - gapStart_;
}
