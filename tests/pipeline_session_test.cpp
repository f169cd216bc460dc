// SPDX-License-Identifier: GPL-2.0-or-later
// A pipeline session's table (platform/pipeline/PipelineSession.h) held against
// the code: each case drives a real session through a real pipeline and
// checks the states it went through, every move among those the table lists.
#include "platform/gst/ElementProperties.h"
#include "platform/pipeline/HeldDevices.h"
#include "platform/pipeline/PipelineBounds.h"
#include "platform/pipeline/PipelineSession.h"
#include "platform/gst/WrittenExtent.h"
#include "platform/log/PlatformLog.h"
#include "platform/os/UniqueFd.h"
#include "tests/support/FileSize.h"
#include "tests/support/ProcessInfo.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestKind.h"
#include "tests/support/Waiting.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace larkspan::test;

namespace {

using namespace std::chrono_literals;
using SS = TSessionState;

// What a case has at hand while it drives its session.
struct SessionDrive {
    TPipelineSession& session;
    const TempDir& dir;
    const std::string fifo;
    std::vector<UniqueFd>& ends;  // FIFO ends the case keeps open
};

struct SessionCase {
    const char* name;
    // {} in the description stands for the FIFO's path, {dir} for the directory's.
    std::string description;
    std::function<void(SessionDrive&)> drive;
    std::vector<SS> path;
};

void PrintTo(const SessionCase& c, std::ostream* out)
{
    *out << c.name;
}

std::string SessionReplaced(std::string text, const std::string& what, const std::string& with)
{
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

void SessionPostError(TPipelineSession& session, const char* element)
{
    GstElement* found = gst_bin_get_by_name(GST_BIN(session.Pipeline()), element);
    ASSERT_TRUE(found) << element;
    GError* error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ, "gone");
    gst_element_post_message(found, gst_message_new_error(GST_OBJECT(found), error, nullptr));
    g_error_free(error);
    gst_object_unref(found);
}

bool SessionReaches(TPipelineSession& session, SS state)
{
    return ProcessEventsUntil([&] { return session.State() == state; }, 20s);
}

// The session ends by itself in state, for what cause says; the stop that
// follows finishes it.
void SessionEndsByItself(TPipelineSession& session, SS state, TFailedSide side, bool endOfStream)
{
    EXPECT_TRUE(SessionReaches(session, state));
    ASSERT_TRUE(session.EndCause());
    EXPECT_EQ(session.EndCause()->side, side);
    EXPECT_EQ(session.EndCause()->endOfStream, endOfStream);
    EXPECT_EQ(session.Stop(), S_OK);
}

UniqueFd FifoWriteEnd(const std::string& fifo)
{
    return UniqueFd(open(fifo.c_str(), O_RDWR | O_CLOEXEC));
}

// An earlier session on the device, let go while it waits in a read from a
// writer that sends nothing (kept in d.ends): it holds the device until the
// writer sends or closes. (One let go while it opens a FIFO is freed at
// once: the server releases that open itself.)
void LetGoAnEarlierRun(SessionDrive& d)
{
    d.ends.push_back(FifoWriteEnd(d.fifo));
    std::unique_ptr<TPipelineSession> earlier;
    ASSERT_EQ(TPipelineSession::Build("filesrc location=" + d.fifo + " ! fakesink", earlier), S_OK);
    EXPECT_TRUE(SUCCEEDED(earlier->Start()));
    EXPECT_TRUE(ProcessEventsUntil([] { return SomeThreadWaitsInAPipeRead(); }, 20s));
    const TPipelineBoundsForTesting bounds({.stateChange = 300ms, .drain = 300ms, .drainCap = 300ms, .finish = 300ms});
    EXPECT_EQ(earlier->Stop(), S_OK);
    EXPECT_EQ(earlier->State(), SS::LetGo);
    EXPECT_TRUE(DeviceHeld(d.fifo));
}

// Until the session runs, a block into the FIFO now and then: the earlier
// run reads one, ends and is freed; then the session opens the device.
void FeedUntilRunning(SessionDrive& d)
{
    const UniqueFd feed(open(d.fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    const std::string block(4096, 'x');
    EXPECT_TRUE(ProcessEventsUntil(
        [&] {
            // A full FIFO takes nothing more (EAGAIN) until someone reads.
            [[maybe_unused]] const ssize_t wrote = write(feed.Get(), block.data(), block.size());
            return d.session.State() == SS::Running;
        },
        30s));
}

constexpr const char* kSessionLive =
    "videotestsrc name=src is-live=true ! video/x-raw,width=16,height=16,framerate=25/1 ! "
    "filesink name=dump location={dir}live.raw";

const SessionCase kSessionCases[] = {
    {"AStartAndAStop", kSessionLive,
        [](SessionDrive& d) {
            EXPECT_TRUE(SUCCEEDED(d.session.Start()));
            EXPECT_TRUE(ProcessEventsUntil([&] { return FileSize(d.dir / "live.raw") > 0; }, 20s));
            EXPECT_EQ(d.session.Stop(), S_OK);
        },
        {SS::Built, SS::Running, SS::Draining, SS::Stopped}},
    {"AWriterThatCannotOpen", "videotestsrc ! filesink name=dump location={dir}missing/x.raw",
        [](SessionDrive& d) {
            const HRESULT hr = d.session.Start();
            EXPECT_TRUE(FAILED(hr));
            EXPECT_EQ(d.session.Stop(), S_OK);  // at NULL already
        },
        {SS::Built, SS::Failed, SS::Stopped}},
    {"ADeviceThatOpensLate", "filesrc location={} ! filesink name=dump location={dir}late.raw",
        [](SessionDrive& d) {
            EXPECT_EQ(d.session.Start(), S_FALSE);
            EXPECT_EQ(d.session.State(), SS::Starting);
            d.ends.push_back(FifoWriteEnd(d.fifo));
            EXPECT_TRUE(SessionReaches(d.session, SS::Running));
            d.ends.clear();  // end-of-stream from the device
            EXPECT_TRUE(SessionReaches(d.session, SS::SourceEnded));
            EXPECT_EQ(d.session.Stop(), S_OK);
        },
        {SS::Built, SS::Starting, SS::Running, SS::SourceEnded, SS::Stopped}},
    {"AStopWhileOpening", "filesrc location={} ! filesink name=dump location={dir}stuck.raw",
        [](SessionDrive& d) {
            EXPECT_EQ(d.session.Start(), S_FALSE);
            EXPECT_EQ(d.session.Stop(), S_OK);
            // No writer ever comes: the server releases the blocked open
            // itself, and the let-go pipeline's helper takes it to NULL.
            GstElement* pipeline = d.session.Pipeline();
            EXPECT_TRUE(ProcessEventsUntil([&] { return GST_STATE(pipeline) == GST_STATE_NULL; }, 5s));
        },
        {SS::Built, SS::Starting, SS::LetGo}},
    {"ADeviceHeldByAnEarlierRun", "filesrc location={} ! filesink name=dump location={dir}held.raw",
        [](SessionDrive& d) {
            LetGoAnEarlierRun(d);
            EXPECT_EQ(d.session.Start(), S_FALSE);
            EXPECT_EQ(d.session.State(), SS::WaitingForDevice);
            EXPECT_TRUE(d.session.Active());
            EXPECT_EQ(d.session.Stop(), S_OK);
        },
        {SS::Built, SS::WaitingForDevice, SS::Stopped}},
    {"AHeldDeviceThatComesFree", "filesrc location={} ! filesink name=dump location={dir}free.raw",
        [](SessionDrive& d) {
            LetGoAnEarlierRun(d);
            EXPECT_EQ(d.session.Start(), S_FALSE);
            FeedUntilRunning(d);
            d.ends.clear();
            EXPECT_TRUE(SessionReaches(d.session, SS::SourceEnded));
            EXPECT_EQ(d.session.Stop(), S_OK);
        },
        {SS::Built, SS::WaitingForDevice, SS::Starting, SS::Running, SS::SourceEnded, SS::Stopped}},
    // The server drives one device: a source that names none waits too.
    {"ADeviceHeldWhateverTheSource", kSessionLive,
        [](SessionDrive& d) {
            LetGoAnEarlierRun(d);
            EXPECT_EQ(d.session.Start(), S_FALSE);
            EXPECT_EQ(d.session.State(), SS::WaitingForDevice);
            FeedUntilRunning(d);
            EXPECT_TRUE(ProcessEventsUntil([&] { return FileSize(d.dir / "live.raw") > 0; }, 20s));
            EXPECT_EQ(d.session.Stop(), S_OK);
        },
        {SS::Built, SS::WaitingForDevice, SS::Starting, SS::Running, SS::Draining, SS::Stopped}},
    {"ASourceThatFails", kSessionLive,
        [](SessionDrive& d) {
            EXPECT_TRUE(SUCCEEDED(d.session.Start()));
            SessionPostError(d.session, "src");
            SessionEndsByItself(d.session, SS::SourceEnded, TFailedSide::Source, false);
        },
        {SS::Built, SS::Running, SS::SourceEnded, SS::Stopped}},
    {"ASourceThatEnds", "videotestsrc num-buffers=5 ! filesink name=dump location={dir}short.raw",
        [](SessionDrive& d) {
            EXPECT_TRUE(SUCCEEDED(d.session.Start()));
            SessionEndsByItself(d.session, SS::SourceEnded, TFailedSide::Source, true);
        },
        {SS::Built, SS::Running, SS::SourceEnded, SS::Stopped}},
    {"AWriterThatFails",
        "videotestsrc is-live=true ! video/x-raw,width=16,height=16 ! filesink name=dump "
        "location=/dev/full",
        [](SessionDrive& d) {
            EXPECT_TRUE(SUCCEEDED(d.session.Start()));
            SessionEndsByItself(d.session, SS::Failed, TFailedSide::Writer, false);
        },
        {SS::Built, SS::Running, SS::Failed, SS::Stopped}},
    // The source that fails is finished and the way to NULL waits for the
    // other branch's read, past its bound: the session is let go, and keeps
    // what ended it.
    {"ASourceThatFailsBesideABlockedRead",
        "videotestsrc name=src is-live=true ! video/x-raw,width=16,height=16 ! filesink name=dump "
        "location={dir}live.raw filesrc location={} ! fakesink",
        [](SessionDrive& d) {
            d.ends.push_back(FifoWriteEnd(d.fifo));
            EXPECT_TRUE(SUCCEEDED(d.session.Start()));
            EXPECT_TRUE(ProcessEventsUntil(
                [&] { return d.session.State() == SS::Running && SomeThreadWaitsInAPipeRead(); }, 20s));
            const TPipelineBoundsForTesting bounds(
                {.stateChange = 300ms, .drain = 300ms, .drainCap = 300ms, .finish = 300ms});
            SessionPostError(d.session, "src");
            EXPECT_TRUE(SessionReaches(d.session, SS::LetGo));
            ASSERT_TRUE(d.session.EndCause());
            EXPECT_EQ(d.session.EndCause()->side, TFailedSide::Source);
            EXPECT_EQ(d.session.Stop(), S_OK);
        },
        {SS::Built, SS::Running, SS::LetGo}},
    // A second source fails to open once the first, a device slow to open,
    // has opened: the change returns late, and failed.
    {"ALateStartThatFails",
        "filesrc location={dir}missing.raw ! fakesink filesrc location={} ! fakesink",
        [](SessionDrive& d) {
            EXPECT_EQ(d.session.Start(), S_FALSE);
            // A writer that comes and goes: the device opens and reads its
            // end at once, so that nothing holds the way to NULL.
            {
                const UniqueFd writer(open(d.fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
                EXPECT_TRUE(writer);
            }
            EXPECT_TRUE(SessionReaches(d.session, SS::Failed));
            EXPECT_EQ(d.session.Stop(), S_OK);
        },
        {SS::Built, SS::Starting, SS::Failed, SS::Stopped}},
    {"AStopBlockedInARead", "filesrc location={} ! filesink name=dump location={dir}quiet.raw",
        [](SessionDrive& d) {
            d.ends.push_back(FifoWriteEnd(d.fifo));
            const auto dump = GstRef<GstElement>::Adopt(gst_bin_get_by_name(GST_BIN(d.session.Pipeline()), "dump"));
            TrackWrittenExtent(SinkPadOf(dump.get()).get());
            EXPECT_EQ(d.session.Start(), S_FALSE);
            // One block, as the source reads them; then silence.
            const std::string block(4096, 'x');
            EXPECT_EQ(write(d.ends.back().Get(), block.data(), block.size()), 4096);
            // The stop comes once the source waits in its next read, where
            // end-of-stream cannot reach it.
            EXPECT_TRUE(ProcessEventsUntil(
                [&] { return d.session.WrittenBytes() == 4096 && SomeThreadWaitsInAPipeRead(); }, 20s));
            const TPipelineBoundsForTesting bounds(
                {.stateChange = 300ms, .drain = 300ms, .drainCap = 300ms, .finish = 300ms});
            EXPECT_EQ(d.session.Stop(), S_OK);
        },
        {SS::Built, SS::Running, SS::Draining, SS::LetGo}},
};

class PipelineSessionTable : public ::testing::TestWithParam<SessionCase> {
protected:
    void SetUp() override
    {
        PlatformLog::RouteForTesting([](const std::string&) {});
        ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    }
    void TearDown() override
    {
        // Whatever is still blocked on the FIFO opens, reads its end and is freed.
        {
            const UniqueFd end = FifoWriteEnd(fifo_);
        }
        EXPECT_TRUE(ProcessEventsUntil([] { return PipelinesHoldingDevices() == 0; }, 20s));
        PlatformLog::RouteForTesting(nullptr);
    }

    TempDir dir_;
    const std::string fifo_ = dir_ / "device";
};

TEST_KIND(PipelineSessionTable, unit, waits);
TEST_P(PipelineSessionTable, TheSessionMovesAsTheTableSays)
{
    const SessionCase& c = GetParam();
    const TPipelineBoundsForTesting bounds({.stateChange = 500ms, .drain = 2s, .drainCap = 5s, .finish = 1s});
    std::unique_ptr<TPipelineSession> session;
    const std::string description = SessionReplaced(SessionReplaced(c.description, "{dir}", dir_.Path()), "{}", fifo_);
    ASSERT_EQ(TPipelineSession::Build(description, session), S_OK) << description;
    std::vector<UniqueFd> ends;
    SessionDrive drive{*session, dir_, fifo_, ends};
    c.drive(drive);
    std::vector<std::string> went, wanted;
    for (const SS state : session->History())
        went.push_back(SessionStateName(state));
    for (const SS state : c.path)
        wanted.push_back(SessionStateName(state));
    EXPECT_EQ(went, wanted);
    for (std::size_t i = 1; i < session->History().size(); ++i)
        EXPECT_TRUE(SessionTransitionListed(session->History()[i - 1], session->History()[i]))
            << went[i - 1] << " to " << went[i] << " is not in the table";
    session.reset();
}

INSTANTIATE_TEST_SUITE_P(Cases, PipelineSessionTable, ::testing::ValuesIn(kSessionCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST_KIND(PipelineSession, unit);
TEST(PipelineSession, OnlyABuiltSessionStarts)
{
    std::unique_ptr<TPipelineSession> session;
    ASSERT_EQ(TPipelineSession::Build("videotestsrc num-buffers=1 ! fakesink", session), S_OK);
    EXPECT_TRUE(SUCCEEDED(session->Start()));
    EXPECT_EQ(session->Start(), E_UNEXPECTED);
    EXPECT_EQ(session->Stop(), S_OK);
    EXPECT_EQ(session->Start(), E_UNEXPECTED);
}

TEST(PipelineSession, ADescriptionThatDoesNotParseSaysWhy)
{
    std::unique_ptr<TPipelineSession> session;
    const HRESULT hr = TPipelineSession::Build("videotestsrc ! nosuchelement", session);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_FALSE(session);
}

}  // namespace
