// SPDX-License-Identifier: GPL-2.0-or-later
// The running object table: the per-user directory and its checks,
// registrations as sockets a viewer lists and asks for the graph, stale
// entries of processes that have gone.
#include "graph/GraphRotView.h"
#include "platform/com/DirectShow.h"
#include "platform/rot/RotDirectory.h"
#include "platform/rot/RotViewer.h"
#include "platform/rot/RunningObjectTable.h"
#include "platform/text/SystemErrorText.h"
#include "tests/support/MainFixture.h"
#include "tests/support/MediaFile.h"
#include "tests/support/Process.h"
#include "tests/support/Programs.h"
#include "tests/support/RotSandbox.h"
#include "tests/support/TestKind.h"
#include "tests/support/Waiting.h"
#include "tests/support/WhileServing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace larkspan::test;
namespace fs = std::filesystem;

namespace {

// A graph loaded as the program loads it, as a viewer of the table sees it.
ComPtr<IRotView> LoadedGraphView(const std::string& description)
{
    // The description is written to a graph file and read back by a started program, so a test
    // gets the graph as loading leaves it: built, but not yet run.
    TempDir dir;
    SaveGraph(dir / "g.grf", description);
    MainFixture loader("[Graph]\nFileName=" + (dir / "g.grf") + "\n");
    // loader and its directory go away on return, but the tests register this view and draw from
    // it afterwards, so it must stay usable without them. Null means the graph did not load.
    return loader->Graph ? MakeGraphRotView(loader->Graph.get()) : nullptr;
}

// The item is given without its delimiter: "FilterGraph 1 pid 2" is listed as "!FilterGraph 1 pid
// 2". Callers pass get() of the returned temporary, which lives until the Register call it appears
// in has ended.
ComPtr<IMoniker> Moniker(const std::u16string& item)
{
    ComPtr<IMoniker> moniker;
    EXPECT_EQ(CreateItemMoniker(u"!", item.c_str(), moniker.put()), S_OK);
    return moniker;
}

// Getting the table also makes its directory when that is missing, so a test that changes the
// directory's mode calls this first.
ComPtr<IRunningObjectTable> Table()
{
    ComPtr<IRunningObjectTable> rot;
    EXPECT_EQ(GetRunningObjectTable(0, rot.put()), S_OK);
    return rot;
}

std::vector<std::string> ListedInTable()
{
    std::vector<std::string> names;
    EXPECT_EQ(ListRunningObjects(names), S_OK);
    return names;
}

// The tool is another process that may ask this one for its graph, hence WhileServing. A caller
// that passes no status sees only the standard output, and a failed run goes unnoticed here.
std::string GraphTool(const std::vector<std::string>& args, int* status = nullptr)
{
    const ProgramOutput run = WhileServing([&] { return RunGraphTool(args); });
    if (status)
        *status = run.status;
    return run.out;
}

}  // namespace

TEST_KIND(RunningObjectTable, unit);
TEST(RunningObjectTable, DirectoryFollowsTheRuntimeDirectory)
{
    RotSandbox sandbox;
    EXPECT_EQ(RotDirectoryPath(), sandbox.Table());
    ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
    // A relative path counts as no runtime directory at all: both steps fall back to a name in
    // /tmp that ends in the effective user id, as in /tmp/larkspan-rot-1000 for user 1000.
    EXPECT_EQ(RotDirectoryPath(), "/tmp/larkspan-rot-" + std::to_string(::geteuid()));
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(RotDirectoryPath(), "/tmp/larkspan-rot-" + std::to_string(::geteuid()));
}

TEST(RunningObjectTable, MakesAPrivateDirectory)
{
    RotSandbox sandbox;
    ASSERT_TRUE(Table());
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a directory would fail the S_ISDIR check
    // below.
    ASSERT_EQ(::lstat(sandbox.Table().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask keeps the set-id and sticky bits along with the permissions, so the mode must be
    // 0700 exactly.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

// A table directory that is not this user's alone is refused with a reason.
struct DirectoryCase {
    const char* name;
    // Called with the table's path before anything has made the directory; what it leaves there is
    // what GetRunningObjectTable finds.
    std::function<void(const std::string& table)> prepare;
    const char* text;  // part of the failure's text; nullptr: accepted
    bool needsRoot = false;
};

class RotDirectoryChecks : public ::testing::TestWithParam<DirectoryCase> {};

TEST_KIND(RotDirectoryChecks, unit);
TEST_P(RotDirectoryChecks, AcceptOnlyAPrivateDirectory)
{
    const DirectoryCase& tc = GetParam();
    if (tc.needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "giving a directory to another user needs root";
    RotSandbox sandbox;
    tc.prepare(sandbox.Table());
    ComPtr<IRunningObjectTable> rot;
    const HRESULT hr = GetRunningObjectTable(0, rot.put());
    if (!tc.text) {
        EXPECT_EQ(hr, S_OK);
        EXPECT_TRUE(rot);
        return;
    }
    // A refusal must leave rot empty, and the code alone must carry the reason, since the text is
    // looked up from hr.
    EXPECT_TRUE(FAILED(hr));
    EXPECT_FALSE(rot);
    EXPECT_NE(SystemErrorText(hr).find(tc.text), std::string::npos) << SystemErrorText(hr);
}

// Write permission for group or others decides, not read permission: 0755 & 022 is 0 and passes,
// 0770 & 022 is 020 and 0777 & 022 is 022, both refused. The modes are set by chmod because the
// umask could take bits from a newly created directory.
INSTANTIATE_TEST_SUITE_P(
    RunningObjectTable, RotDirectoryChecks,
    ::testing::Values(
        DirectoryCase{"Missing", [](const std::string&) {}, nullptr},
        DirectoryCase{"Private", [](const std::string& t) { fs::create_directory(t); ::chmod(t.c_str(), 0700); },
                      nullptr},
        DirectoryCase{"ReadableByOthers",
                      [](const std::string& t) { fs::create_directory(t); ::chmod(t.c_str(), 0755); }, nullptr},
        DirectoryCase{"WritableByAll", [](const std::string& t) { fs::create_directory(t); ::chmod(t.c_str(), 0777); },
                      "can be written by other users"},
        DirectoryCase{"WritableByGroup",
                      [](const std::string& t) { fs::create_directory(t); ::chmod(t.c_str(), 0770); },
                      "can be written by other users"},
        DirectoryCase{"OwnedByAnotherUser",
                      [](const std::string& t) {
                          fs::create_directory(t);
                          ::chmod(t.c_str(), 0700);
                          const passwd* nobody = ::getpwnam("nobody");
                          // A failed ASSERT leaves only this lambda; the test body goes on and
                          // asks for the table all the same.
                          ASSERT_NE(nobody, nullptr);
                          ASSERT_EQ(::chown(t.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
                      },
                      "belongs to another user", true},
        DirectoryCase{"ASymbolicLink",
                      [](const std::string& t) {
                          // The link's target is itself a private directory that would be
                          // accepted, so the refusal can only come from the link.
                          fs::create_directory(t + "-real");
                          ::chmod((t + "-real").c_str(), 0700);
                          fs::create_directory_symlink(t + "-real", t);
                      },
                      "Not a directory"},
        DirectoryCase{"AFile", [](const std::string& t) { WriteFile(t, ""); }, "Not a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunningObjectTable, MonikersNeedAFileName)
{
    ComPtr<IMoniker> moniker;
    // The display name becomes the name of a socket file, so a slash, an empty name and a null
    // item are all turned down.
    EXPECT_EQ(CreateItemMoniker(u"!", u"a/b", moniker.put()), E_INVALIDARG);
    EXPECT_EQ(CreateItemMoniker(u"", u"", moniker.put()), E_INVALIDARG);
    EXPECT_EQ(CreateItemMoniker(u"!", nullptr, moniker.put()), E_INVALIDARG);
    ASSERT_EQ(CreateItemMoniker(u"!", u"FilterGraph 00A41B30 pid AC4", moniker.put()), S_OK);
    std::u16string name;
    ASSERT_EQ(moniker->GetDisplayName(&name), S_OK);
    EXPECT_EQ(name, u"!FilterGraph 00A41B30 pid AC4");
    ComPtr<IRunningObjectTable> rot;
    // The first argument is reserved and must be 0.
    EXPECT_EQ(GetRunningObjectTable(1, rot.put()), E_INVALIDARG);
}

TEST(RunningObjectTable, RegisterListDotRevoke)
{
    RotSandbox sandbox;
    ComPtr<IRotView> graph = LoadedGraphView("videotestsrc ! queue name=middle ! filesink name=dump");
    ASSERT_TRUE(graph);
    ComPtr<IRunningObjectTable> rot = Table();
    DWORD cookie = 0;
    ASSERT_EQ(rot->Register(0, graph.get(), Moniker(u"FilterGraph 00A41B30 pid AC4").get(), &cookie), S_OK);
    EXPECT_NE(cookie, 0u);

    const std::string name = "!FilterGraph 00A41B30 pid AC4";
    struct stat st {};
    // The socket file bears the whole display name, delimiter included; the tool's list prints it
    // without the "!".
    ASSERT_EQ(::lstat((sandbox.Table() + "/" + name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(ListedInTable(), std::vector<std::string>{name});
    EXPECT_EQ(GraphTool({"list"}), "FilterGraph 00A41B30 pid AC4\n");

    const std::string dot = WhileServing([&] {
        std::string text;
        EXPECT_EQ(RequestGraphDot(name, text), S_OK);
        return text;
    });
    // GStreamer's drawing: each element with its type, name and state.
    EXPECT_TRUE(dot.starts_with("digraph")) << dot;
    // The \\n is a backslash and an n in the dot text, not a line feed. [0] is GStreamer's mark
    // for the NULL state, as the graph was loaded and never started; a playing element shows [>].
    EXPECT_NE(dot.find("label=\"GstFileSink\\ndump\\n[0]"), std::string::npos) << dot;
    EXPECT_NE(dot.find("label=\"GstQueue\\nmiddle\\n[0]"), std::string::npos) << dot;
    // The tool takes the name as list prints it, or with the delimiter.
    int status = -1;
    const std::string toolDot = GraphTool({"dot", "FilterGraph 00A41B30 pid AC4"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(toolDot.find("dump"), std::string::npos) << toolDot;
    EXPECT_NE(GraphTool({"dot", name}).find("dump"), std::string::npos);

    EXPECT_EQ(rot->Revoke(cookie), S_OK);
    EXPECT_FALSE(fs::exists(fs::symlink_status(sandbox.Table() + "/" + name)));
    EXPECT_TRUE(ListedInTable().empty());
    EXPECT_EQ(GraphTool({"list"}), "");
    // A cookie is good for one Revoke; the second finds no registration and fails.
    EXPECT_EQ(rot->Revoke(cookie), E_INVALIDARG);
    GraphTool({"dot", name}, &status);
    EXPECT_NE(status, 0);
}

TEST(RunningObjectTable, TheSameNameAgainReplacesTheOldRegistration)
{
    RotSandbox sandbox;
    ComPtr<IRotView> graph = LoadedGraphView("fakesrc ! filesink name=dump location=/dev/null");
    ComPtr<IRunningObjectTable> rot = Table();
    DWORD first = 0, second = 0;
    ASSERT_EQ(rot->Register(0, graph.get(), Moniker(u"FilterGraph 1 pid 2").get(), &first), S_OK);
    // The status is a success code other than S_OK, so a caller that compares with S_OK alone
    // would take the replacement for a failure. The first cookie is dead from here on, and
    // revoking it must not touch the new entry.
    EXPECT_EQ(rot->Register(0, graph.get(), Moniker(u"FilterGraph 1 pid 2").get(), &second),
              MK_S_MONIKERALREADYREGISTERED);
    EXPECT_NE(first, second);
    EXPECT_EQ(ListedInTable(), std::vector<std::string>{"!FilterGraph 1 pid 2"});
    EXPECT_EQ(rot->Revoke(first), E_INVALIDARG);
    EXPECT_EQ(rot->Revoke(second), S_OK);
    EXPECT_TRUE(ListedInTable().empty());
}

TEST(RunningObjectTable, AnUnwritableTableFailsToRegister)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into a read-only directory";
    RotSandbox sandbox;
    ComPtr<IRotView> graph = LoadedGraphView("fakesrc ! filesink name=dump location=/dev/null");
    // The table is fetched while its directory is still writable. Mode 0500 then allows listing
    // but no new file, so it is Register that fails, with EACCES, and the cookie keeps its 0.
    ComPtr<IRunningObjectTable> rot = Table();
    ::chmod(sandbox.Table().c_str(), 0500);
    DWORD cookie = 0;
    const HRESULT hr = rot->Register(0, graph.get(), Moniker(u"FilterGraph 1 pid 2").get(), &cookie);
    EXPECT_EQ(hr, HRESULT_FROM_ERRNO(EACCES));
    EXPECT_EQ(cookie, 0u);
}

TEST(RunningObjectTable, ListRemovesTheEntryOfAKilledProcess)
{
    RotSandbox sandbox;
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const UniqueFd fromHelper(out[0]);
    UniqueFd helperOut(out[1]);
    ChildProcess helper(Spawn({.argv = {RotHelperProgram(), "FilterGraph DEADBEEF pid 1"},
                             .environment = {sandbox.Environment()},
                             .descriptors = {{STDOUT_FILENO, helperOut.Get()}}}));
    // This process must give up its own copy of the write end, or the read below would never
    // return 0 when the helper ends.
    helperOut.Reset();
    std::string said;
    WaitUntil(
        [&] {
            pollfd p{fromHelper.Get(), POLLIN, 0};
            char buffer[256];
            // poll limits each try to 100 ms, which is why WaitUntil needs no pause of its own. n
            // is -1 when nothing came, and 0 once the helper's end of the pipe is closed.
            const ssize_t n = ::poll(&p, 1, 100) > 0 ? ::read(fromHelper.Get(), buffer, sizeof buffer) : -1;
            if (n > 0)
                said.append(buffer, static_cast<std::size_t>(n));
            // The helper ending (n == 0) ends the wait as well.
            return n == 0 || said.find("registered\n") != std::string::npos;
        },
        60s, 0ms);
    const bool registered = said.find("registered\n") != std::string::npos;
    // Listed while the helper still listens, but judged only after the kill, so that a failed
    // assertion does not come before it.
    const std::vector<std::string> whileAlive = registered ? ListedInTable() : std::vector<std::string>{};
    helper.Kill();
    ASSERT_TRUE(registered) << said;
    EXPECT_EQ(whileAlive, std::vector<std::string>{"!FilterGraph DEADBEEF pid 1"});

    const std::string path = sandbox.Table() + "/!FilterGraph DEADBEEF pid 1";
    // The socket file is still there, but nobody listens on it.
    EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
    // Listing is what clears the stale entry. The "pid 1" in its name does not save it, although a
    // process 1 exists: what counts is that nobody answers on the socket.
    EXPECT_EQ(GraphTool({"list"}), "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
}
