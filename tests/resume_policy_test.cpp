// SPDX-License-Identifier: GPL-2.0-or-later
// The resume policy's table (platform/recording/ResumePolicy.h) held against the
// code: each case is a run of events at given times, and the state, the
// last decision and the gaps counted after it.
#include "platform/recording/ResumePolicy.h"

#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using PolicyAction = TResumePolicy::TAction;

// Each kind stands for one call on the policy, made in the switch of the table test. Only Fail
// yields a decision.
enum class PolicyEventKind { Fail, RetryBegan, Data, End, Begin };

struct PolicyEvent {
    PolicyEventKind kind;
    // An offset from the start of the case, never slept through, so a case can span hours at no
    // cost. RetryBegan and Begin pass no time to the policy; theirs only shows the reader the
    // order.
    std::chrono::milliseconds at;
};

struct PolicyCase {
    const char* name;
    bool on;
    // Zero means no limit: the policy then retries for as long as failures come.
    std::chrono::seconds maxGap;
    std::vector<PolicyEvent> events;
    TResumeState state;
    // Later events do not clear it: a case whose retry is followed by data still expects Retry
    // here. Without a failure it is None.
    PolicyAction lastAction;          // of the last failure
    // Zero when the decision is None or GiveUp.
    std::chrono::milliseconds after;  // its wait
    // Gaps closed by data, by the end of the run or by giving up. One still open is not counted,
    // and a new run starts again from zero.
    int gaps;
};

// A failure, the retry that follows it, n times, a second apart.
std::vector<PolicyEvent> PolicyFailingRetries(int n)
{
    std::vector<PolicyEvent> events;
    for (int i = 0; i < n; ++i) {
        // For n = 3 the failures are at 0, 1000 and 2000 ms and the retries at 1, 1001 and 2001
        // ms. The steps need not match the waits the policy asks for, since it is told when a
        // retry begins.
        events.push_back({PolicyEventKind::Fail, std::chrono::milliseconds(i * 1000)});
        events.push_back({PolicyEventKind::RetryBegan, std::chrono::milliseconds(i * 1000 + 1)});
    }
    return events;
}

std::vector<PolicyEvent> PolicyThen(std::vector<PolicyEvent> events, std::vector<PolicyEvent> more)
{
    // Appended as given, without sorting, so the times in more have to follow those already there.
    events.insert(events.end(), more.begin(), more.end());
    return events;
}

// Failures without data between them wait 1, 2, 4 and 8 s, then 10 s from the fifth on. The
// longest gap is measured from the first failure of the gap: with 3 s, a failure at 2999 ms
// retries and one at 3000 ms gives up. Data closes the gap and resets both, so after data at 2000
// ms and a failure at 4000 ms, one at 6000 ms is only 2 s in and gets the second wait, 2000 ms.
const PolicyCase kPolicyCases[] = {
    {"OffNeverRetries", false, 0s, {{PolicyEventKind::Fail, 0ms}}, TResumeState::Off, PolicyAction::None, 0ms, 0},
    {"AFirstFailureRetriesAfterASecond", true, 0s, {{PolicyEventKind::Fail, 0ms}}, TResumeState::WaitingToRetry,
        PolicyAction::Retry, 1000ms, 0},
    {"TheRetryRuns", true, 0s, PolicyFailingRetries(1), TResumeState::Retrying, PolicyAction::Retry, 1000ms, 0},
    {"RetriesWithoutDataDoubleTheWait", true, 0s, PolicyFailingRetries(3), TResumeState::Retrying, PolicyAction::Retry,
        4000ms, 0},
    {"TheWaitStopsGrowingAtTenSeconds", true, 0s, PolicyFailingRetries(7), TResumeState::Retrying, PolicyAction::Retry,
        10000ms, 0},
    {"DataEndsTheGap", true, 0s, PolicyThen(PolicyFailingRetries(3), {{PolicyEventKind::Data, 5000ms}}),
        TResumeState::Recording, PolicyAction::Retry, 4000ms, 1},
    {"DataResetsTheWait", true, 0s,
        PolicyThen(PolicyFailingRetries(3), {{PolicyEventKind::Data, 5000ms}, {PolicyEventKind::Fail, 6000ms}}),
        TResumeState::WaitingToRetry, PolicyAction::Retry, 1000ms, 1},
    {"DataWithoutAFailureChangesNothing", true, 0s, {{PolicyEventKind::Data, 0ms}, {PolicyEventKind::Data, 3600000ms}},
        TResumeState::Recording, PolicyAction::None, 0ms, 0},
    {"NoLongestGapRetriesForever", true, 0s, PolicyThen(PolicyFailingRetries(3), {{PolicyEventKind::Fail, 36000000ms}}),
        TResumeState::WaitingToRetry, PolicyAction::Retry, 8000ms, 0},
    {"AFailureWithinTheLongestGapRetries", true, 3s,
        PolicyThen(PolicyFailingRetries(1), {{PolicyEventKind::Fail, 2999ms}}), TResumeState::WaitingToRetry,
        PolicyAction::Retry, 2000ms, 0},
    {"AFailureAfterTheLongestGapGivesUp", true, 3s,
        PolicyThen(PolicyFailingRetries(1), {{PolicyEventKind::Fail, 3000ms}}), TResumeState::GaveUp,
        PolicyAction::GiveUp, 0ms, 1},
    {"DataStartsTheLongestGapAgain", true, 3s,
        PolicyThen(PolicyFailingRetries(1),
            {{PolicyEventKind::Data, 2000ms}, {PolicyEventKind::Fail, 4000ms}, {PolicyEventKind::RetryBegan, 5000ms},
                {PolicyEventKind::Fail, 6000ms}}),
        TResumeState::WaitingToRetry, PolicyAction::Retry, 2000ms, 1},
    {"AFailureAfterGivingUpDoesNothing", true, 3s,
        PolicyThen(PolicyFailingRetries(1), {{PolicyEventKind::Fail, 3000ms}, {PolicyEventKind::Fail, 4000ms}}),
        TResumeState::GaveUp, PolicyAction::None, 0ms, 1},
    {"TheStopCountsTheOpenGap", true, 0s, PolicyThen(PolicyFailingRetries(1), {{PolicyEventKind::End, 1500ms}}),
        TResumeState::Recording, PolicyAction::Retry, 1000ms, 1},
    {"ANewRunBeginsAfterGivingUp", true, 3s,
        PolicyThen(PolicyFailingRetries(1), {{PolicyEventKind::Fail, 3000ms}, {PolicyEventKind::Begin, 4000ms}}),
        TResumeState::Recording, PolicyAction::GiveUp, 0ms, 0},
    {"ANewRunForgetsTheWait", true, 0s,
        PolicyThen(PolicyFailingRetries(3), {{PolicyEventKind::Begin, 4000ms}, {PolicyEventKind::Fail, 5000ms}}),
        TResumeState::WaitingToRetry, PolicyAction::Retry, 1000ms, 0},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const PolicyCase& c, std::ostream* out)
{
    *out << c.name;
}

class ResumePolicyTable : public ::testing::TestWithParam<PolicyCase> {};

TEST_KIND(ResumePolicyTable, unit);
TEST_P(ResumePolicyTable, StatesAndDecisionsAreAsTheTableSays)
{
    const PolicyCase& c = GetParam();
    // Read once, so that all events of a case share one origin and their distances are exact.
    const auto zero = TResumePolicy::Clock::now();
    TResumePolicy policy;
    policy.Configure(c.on, c.maxGap);
    policy.Begin();
    // Stays as constructed in a case without a failure, which the table expects to be None with no
    // wait.
    TResumePolicy::TDecision last;
    for (const PolicyEvent& event : c.events) {
        const auto at = zero + event.at;
        switch (event.kind) {
        case PolicyEventKind::Fail:
            // Each failure overwrites the decision before it, so only the last one is compared.
            last = policy.SourceFailed(at);
            break;
        case PolicyEventKind::RetryBegan:
            policy.RetryBegan();
            break;
        case PolicyEventKind::Data:
            // The result, whether this data closed a gap, is dropped here; the test of gap times
            // below checks it.
            policy.DataFromSource(at);
            break;
        case PolicyEventKind::End:
            policy.End(at);
            break;
        case PolicyEventKind::Begin:
            policy.Begin();
            break;
        }
    }
    // Compared by name so that a mismatch prints readable states. The std::string on one side
    // makes it a comparison of text.
    EXPECT_EQ(ResumeStateName(policy.State()), std::string(ResumeStateName(c.state)));
    EXPECT_EQ(last.action, c.lastAction);
    EXPECT_EQ(last.after, c.after);
    EXPECT_EQ(policy.Gaps(), c.gaps);
    // Waiting covers the whole open gap, the running retry as well as the pause before it; it is
    // false when off, recording or given up.
    EXPECT_EQ(policy.Waiting(), c.state == TResumeState::WaitingToRetry || c.state == TResumeState::Retrying);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResumePolicyTable, ::testing::ValuesIn(kPolicyCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST_KIND(ResumePolicy, unit);
TEST(ResumePolicy, AGapIsTimedFromItsFailureToTheDataThatEndsIt)
{
    const auto zero = TResumePolicy::Clock::now();
    TResumePolicy policy;
    policy.Configure(true, 0s);
    policy.Begin();
    policy.SourceFailed(zero + 1000ms);
    policy.RetryBegan();
    // True only for the data that closes a gap, here 2500 ms after its failure. The next data
    // finds none open and gets false.
    EXPECT_TRUE(policy.DataFromSource(zero + 3500ms));
    EXPECT_FALSE(policy.DataFromSource(zero + 3600ms));
    policy.SourceFailed(zero + 5000ms);
    // The end of the run closes the second gap after 250 ms, though no data came.
    policy.End(zero + 5250ms);
    EXPECT_EQ(policy.Gaps(), 2);
    // The sum of both gaps, 2500 + 250 ms. The 1500 ms of recording between them do not count.
    EXPECT_EQ(policy.Lost(), 2750ms);
}

}  // namespace
