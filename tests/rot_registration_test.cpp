// SPDX-License-Identifier: GPL-2.0-or-later
// Registering the live graph from the debug window's check box chkROT: what
// the box, RotCookie, the table and the log show after each transition.
#include "platform/log/DebugLog.h"
#include "platform/rot/RotViewer.h"
#include "platform/rot/RunningObjectTable.h"
#include "platform/text/SystemErrorText.h"
#include "tests/support/LogLines.h"
#include "tests/support/MainFixture.h"
#include "tests/support/MediaFile.h"
#include "tests/support/RotSandbox.h"
#include "tests/support/TestKind.h"
#include "tests/support/Waiting.h"
#include "tests/support/WhileServing.h"
#include "ui/Debug.h"

#include <gtest/gtest.h>

#include <chrono>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace larkspan::test;

namespace {

// A failed listing is reported, but the names are still returned, so the caller's comparison runs
// too.
std::vector<std::string> Listed()
{
    std::vector<std::string> names;
    EXPECT_EQ(ListRunningObjects(names), S_OK);
    return names;
}

class RotRegistration : public ::testing::Test {
protected:
    // A server whose graph file exists; `ini` is added to its [Graph] section.
    void Start(const std::string& ini = {})
    {
        // The graph file is written before the fixture is built, because the program may load it
        // at start-up.
        SaveGraph(graphDir_ / "g.grf",
                  "videotestsrc is-live=true ! video/x-raw,width=16,height=16,framerate=5/1 ! filesink name=dump");
        main_.emplace("[Graph]\nFileName=" + (graphDir_ / "g.grf") + "\n" + ini);
    }
    TfrmMain& Main() { return main_->Main(); }
    QCheckBox& Box() { return Main().DebugForm->chkROT; }

    // What a viewer lists for the graph loaded now.
    std::string ExpectedName()
    {
        // The name holds the low 32 bits of the graph's address as eight hex digits and the
        // process id in hex. A graph at 0x7F0000A41B30 in process 2756 gives "!FilterGraph
        // 00A41B30 pid AC4". Since it is computed from the current graph, a test that needs it
        // after an unload must save it first.
        char text[64];
        std::snprintf(text, sizeof text, "!FilterGraph %08X pid %X",
                      static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(Main().Graph.get()) & 0xFFFFFFFFu),
                      static_cast<unsigned>(::getpid()));
        return text;
    }

    // Whether the pipeline has reached PLAYING, no change under way.
    bool Plays()
    {
        OAFilterState state = State_Stopped;
        return Main().MediaControl && Main().MediaControl->GetState(0, &state) == S_OK && state == State_Running;
    }

    // Lines added from now on.
    void MarkLog() { mark_.Reset(); }
    std::vector<std::string> LinesSinceMark() const { return mark_.NewLines(); }

    // Makes the table directory unusable: writable by others.
    void BreakTable() { ASSERT_EQ(::chmod(sandbox_.Table().c_str(), 0777), 0); }
    // Restores the mode the table accepts. The tests call it before listing, because listing needs
    // a usable table too.
    void MendTable() { ASSERT_EQ(::chmod(sandbox_.Table().c_str(), 0700), 0); }
    std::string BrokenTableText() const
    {
        return "The running object table " + sandbox_.Table() + " can be written by other users";
    }

    RotSandbox sandbox_;
    TempDir graphDir_;
    TempDir out_;
    std::optional<MainFixture> main_;
    LogMark mark_;
};

}  // namespace

TEST_KIND(RotRegistration, unit);
TEST_F(RotRegistration, CheckingRegistersTheLoadedGraphAndUncheckingRemovesIt)
{
    Start();
    ASSERT_TRUE(Main().Graph);
    EXPECT_FALSE(Box().isChecked());
    MarkLog();
    Box().click();
    EXPECT_TRUE(Box().isChecked());
    EXPECT_NE(Main().RotCookie, 0u);
    EXPECT_EQ(Listed(), std::vector<std::string>{ExpectedName()});

    // A viewer sees the live graph as it records.
    Main().StoreAndStart("5", out_ / "rec.raw");
    ASSERT_TRUE(Main().Running());
    // The start may still be under way on a busy machine. The stop below
    // must find the pipeline playing, or its drain (bounded by the program)
    // gives up and says so: wait for the pipeline itself, then for the
    // writer to show as playing.
    ASSERT_TRUE(WaitUntil([&] { return Plays(); }, 60s));
    const std::string playing = "label=\"GstFileSink\\ndump\\n[>]";
    std::string dot;
    EXPECT_TRUE(WaitUntil(
        [&] {
            dot = WhileServing([&] {
                std::string text;
                EXPECT_EQ(RequestGraphDot(ExpectedName(), text), S_OK);
                return text;
            });
            return dot.find(playing) != std::string::npos;
        },
        60s))
        << dot;
    Main().StopRecording();

    Box().click();
    EXPECT_FALSE(Box().isChecked());
    EXPECT_EQ(Main().RotCookie, 0u);
    EXPECT_TRUE(Listed().empty());
    // The recording's account alone: the registration adds no line.
    const std::vector<std::string> lines = LinesSinceMark();
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "Recording into " + (out_ / "rec.raw") + " began: channel 5");
    EXPECT_TRUE(lines[1].starts_with("Recording into " + (out_ / "rec.raw") + " ended by STOP after ")) << lines[1];
}

TEST_F(RotRegistration, TheEntryShowsEachRunOfTheGraphLoadedOnce)
{
    // Every run starts on a pipeline built anew; the entry is the graph's
    // and shows whichever pipeline runs now.
    Start();
    Box().click();
    ASSERT_NE(Main().RotCookie, 0u);
    const std::string name = ExpectedName();
    const std::string playing = "label=\"GstFileSink\\ndump\\n[>]";
    for (const char* file : {"first.raw", "second.raw", "third.raw"}) {
        Main().StoreAndStart("5", out_ / file);
        ASSERT_TRUE(Main().Running());
        std::string dot;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        auto shown = [&] { return dot.find(playing) != std::string::npos && dot.find(out_ / file) != std::string::npos; };
        do {
            dot = WhileServing([&] {
                std::string text;
                EXPECT_EQ(RequestGraphDot(name, text), S_OK);
                return text;
            });
        } while (!shown() && std::chrono::steady_clock::now() < deadline);
        EXPECT_TRUE(shown()) << file << "\n" << dot;
        Main().SyncStop();
        EXPECT_EQ(Listed(), std::vector<std::string>{name});
    }
}

TEST_F(RotRegistration, WithoutAGraphTheBoxStaysCheckedAndALaterGraphIsNotRegistered)
{
    Start("UnloadGraphOnStop=1\n");  // no graph at start-up
    // With this setting the graph is loaded only when needed, which gives a check box without a
    // graph to register.
    ASSERT_FALSE(Main().Graph);
    MarkLog();
    Box().click();
    EXPECT_TRUE(Box().isChecked());
    EXPECT_EQ(Main().RotCookie, 0u);
    EXPECT_TRUE(Listed().empty());

    // Loading does not look at the box: it is still checked, yet the new graph stays out of the
    // table.
    Main().LoadGraph();
    ASSERT_TRUE(Main().Graph);
    EXPECT_TRUE(Listed().empty());
    Box().click();  // unchecked: nothing was registered, nothing happens
    EXPECT_TRUE(LinesSinceMark().empty());
    // The third click checks the box again, now with a graph present, so this one registers.
    Box().click();
    EXPECT_EQ(Listed(), std::vector<std::string>{ExpectedName()});
    EXPECT_TRUE(LinesSinceMark().empty());
}

TEST_F(RotRegistration, AFailedRegistrationIsLoggedOnceAndUnchecksTheBox)
{
    Start();
    // The directory is normally made on first use; it has to exist here before its mode can be
    // changed.
    ASSERT_TRUE(std::filesystem::create_directory(sandbox_.Table()));
    BreakTable();
    MarkLog();
    Box().click();
    EXPECT_FALSE(Box().isChecked());
    EXPECT_EQ(Main().RotCookie, 0u);
    // The system's text follows the message with no separator between them, and the comparison
    // depends on that.
    EXPECT_EQ(LinesSinceMark(), std::vector<std::string>{"Failed to register graph in ROT" + BrokenTableText()});
}

TEST_F(RotRegistration, WhenTheTableFailsOnUncheckTheCookieStaysForTheUnload)
{
    Start();
    Box().click();
    const std::string name = ExpectedName();
    const DWORD cookie = Main().RotCookie;
    ASSERT_NE(cookie, 0u);
    BreakTable();
    MarkLog();
    Box().click();
    // The box follows the click although the entry could not be removed; RotCookie, not the box,
    // tells whether the graph is still registered.
    EXPECT_FALSE(Box().isChecked());
    EXPECT_EQ(Main().RotCookie, cookie);
    EXPECT_EQ(LinesSinceMark(), std::vector<std::string>{"Failed to remove graph from ROT" + BrokenTableText()});
    MendTable();
    EXPECT_EQ(Listed(), std::vector<std::string>{name});

    // The unload goes by the cookie and revokes the entry that the click had left.
    Main().UnloadGraph();
    EXPECT_EQ(Main().RotCookie, 0u);
    EXPECT_TRUE(Listed().empty());
    // The one line is from the failed click; the unload adds none.
    EXPECT_EQ(LinesSinceMark().size(), 1u);
}

// Checking again while the old registration is still held replaces it.
TEST_F(RotRegistration, CheckingAgainWhileStillRegisteredKeepsOneEntry)
{
    Start();
    Box().click();
    BreakTable();
    // This uncheck fails, which leaves the box unchecked and the first cookie in place.
    Box().click();
    MendTable();
    const DWORD old = Main().RotCookie;
    MarkLog();
    Box().click();
    EXPECT_TRUE(Box().isChecked());
    // A new cookie shows that the graph was registered anew. The name is unchanged, because graph
    // and process are the same, so the list must still hold one entry.
    EXPECT_NE(Main().RotCookie, old);
    EXPECT_EQ(Listed(), std::vector<std::string>{ExpectedName()});
    EXPECT_TRUE(LinesSinceMark().empty());
    Box().click();
    EXPECT_TRUE(Listed().empty());
}

// The box keeps the user's choice, while the cookie is cleared with the graph.
TEST_F(RotRegistration, UnloadingTheGraphRemovesTheEntryAndKeepsTheBox)
{
    Start();
    Box().click();
    ASSERT_EQ(Listed().size(), 1u);
    MarkLog();
    Main().UnloadGraph();
    EXPECT_TRUE(Box().isChecked());
    EXPECT_EQ(Main().RotCookie, 0u);
    EXPECT_TRUE(Listed().empty());
    EXPECT_TRUE(LinesSinceMark().empty());
}

TEST_F(RotRegistration, ShutdownWithTheBoxCheckedRevokes)
{
    Start();
    Box().click();
    ASSERT_EQ(Listed().size(), 1u);
    // Destroying the fixture is the shutdown; the table is then read from outside it.
    main_.reset();
    EXPECT_TRUE(Listed().empty());
}

TEST_F(RotRegistration, ShutdownWithTheBoxUncheckedRevokesNothing)
{
    Start();
    Box().click();
    // Saved now, as the graph it is derived from is gone after the reset.
    const std::string name = ExpectedName();
    const DWORD cookie = Main().RotCookie;
    BreakTable();
    Box().click();  // fails to get the table: still registered, box unchecked
    MendTable();
    main_.reset();
    // The entry is still listed because this process lives on and its socket still listens.
    EXPECT_EQ(Listed(), std::vector<std::string>{name});

    ComPtr<IRunningObjectTable> rot;
    ASSERT_EQ(GetRunningObjectTable(0, rot.put()), S_OK);
    // The cookie works on a table object fetched after the shutdown: registrations belong to the
    // process, not to the object that made them. This also removes the entry the test left behind.
    EXPECT_EQ(rot->Revoke(cookie), S_OK);
    EXPECT_TRUE(Listed().empty());
}
