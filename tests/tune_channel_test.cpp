// SPDX-License-Identifier: GPL-2.0-or-later
// TuneChannel's tuner output: what the tuner program receives, how a failed
// start is logged, the bounded wait, and its order with the Girder output.
#include "platform/net/SocketError.h"
#include "tests/support/FakeGirderServer.h"
#include "tests/support/LeftBehind.h"
#include "tests/support/LogLines.h"
#include "tests/support/ProcessInfo.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"
#include "tests/support/TuningFixture.h"
#include "tuning/GirderClient.h"
#include "platform/os/Process.h"
#include "tuning/TunerTimeout.h"
#include "ui/Debug.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace {

using larkspan::test::ProcessEventsUntil;

using namespace std::chrono_literals;

using larkspan::test::ReadFile;
using larkspan::test::TextLines;


// Runs TuneChannel with small shell scripts as the tuner and judges it by two traces: the files
// that the scripts write under outDir_, and the lines that NewLogLines finds in the log. A test
// writes its script, points ExeTunerPath at it, ticks the debug form's box if it wants the
// "Running:" line, and only then tunes. Most scripts have ended when TuneChannel returns, so their
// files can be read at once; for a tuner that hangs or leaves a child behind, the test creates a
// "release" file and processes events until the effect shows.
class TuneChannelTest : public TTuningFixture {
protected:
    void SetUp() override
    {
        TTuningFixture::SetUp();
        out_ = outDir_.Path();
    }

    // A tuner that writes down its descriptors, working directory and
    // arguments, in that order, before it opens anything of its own. Its
    // output goes to each file through `exec >`, which keeps no copy of the
    // previous descriptor as a redirection of one command would.
    std::string RecordingTuner() const
    {
        // The descriptors listed are those of the shell itself, since $$ stays the shell's process
        // ID while ls runs as its child. The argument count goes first because printf with no
        // arguments would still print an empty line, which would look like one empty argument.
        return "#!/bin/sh\n"
               "exec > '" + out_ + "fds'\n"
               "ls -l /proc/$$/fd\n"
               "exec > '" + out_ + "cwd'\n"
               "pwd -P\n"
               "exec > '" + out_ + "args'\n"
               "printf '%s\\n' \"$#\" \"$@\"\n";
    }

    // The arguments the tuner received; empty with ran false if it did not run.
    std::vector<std::string> TunerArguments(bool& ran) const
    {
        // The file tells a tuner that got no arguments from one that never ran; the returned list
        // is empty for both.
        ran = std::filesystem::exists(out_ + "args");
        std::vector<std::string> lines = TextLines(ReadFile(out_ + "args"));
        if (lines.empty())
            return {};
        // The first line is the count: channel "5 1" leaves "2", "5", "1" in the file.
        lines.erase(lines.begin());
        return lines;
    }

    // Where the tuner scripts write what they saw; it outlives the form.
    larkspan::test::TempDir outDir_;
    // Used as a bare prefix, as in out_ + "args", so it has to end in a slash.
    std::string out_;
};

struct TunerCase {
    const char* name;
    std::string file;       // the tuner script, relative to the program's directory
    bool absolute;          // whether ExeTunerPath starts with the program's directory
    std::string path;       // ExeTunerPath, relative to it
    std::string channel;
    std::string directory;  // the expected working directory, relative to it
    std::vector<std::string> arguments;
};

// Blanks split the channel and what follows the program in the path: "bin/tuner.sh --card 2" with
// channel "7" gives three arguments, and an empty channel gives none. A blank can also belong to
// the program's own path, as in "my tuner/tune". The working directory is the one that holds the
// script.
const TunerCase kTunerCases[] = {
    {"BareName", "tuner.sh", false, "tuner.sh", "5", "", {"5"}},
    {"AbsolutePath", "bin/tuner.sh", true, "bin/tuner.sh", "5", "bin/", {"5"}},
    {"BlankInPathUnquoted", "my tuner/tune", true, "my tuner/tune", "5", "my tuner/", {"5"}},
    {"EmptyChannel", "bin/tuner.sh", true, "bin/tuner.sh", "", "bin/", {}},
    {"BlankInChannel", "bin/tuner.sh", true, "bin/tuner.sh", "5 1", "bin/", {"5", "1"}},
    {"ArgumentsInThePath", "bin/tuner.sh", true, "bin/tuner.sh --card 2", "7", "bin/", {"--card", "2", "7"}},
};

class TunerTableTest : public TuneChannelTest, public ::testing::WithParamInterface<TunerCase> {};

TEST_KIND(TunerTableTest, unit, threads);
TEST_P(TunerTableTest, TunerGetsChannelDirectoryAndOnlyTheStandardDescriptors)
{
    const TunerCase& c = GetParam();
    std::filesystem::create_directories(std::filesystem::path(dir_ + c.file).parent_path());
    const std::string script = WriteScript(dir_ + c.file, RecordingTuner());
    // A prefix of the path that names no program is passed over.
    WriteScript(dir_ + "my", "not a program\n", false);
    // For a bare name the path carries no directory at all, yet the script in the program's
    // directory must be found.
    form_->ExeTunerPath = (c.absolute ? dir_ : "") + c.path;
    form_->DebugForm->CheckBox1.setChecked(true);
    // A descriptor that is not close-on-exec must not reach the tuner either.
    const int stray = ::open("/dev/null", O_RDONLY);
    // open returns the lowest free number. If it were below 3, the stray would pass for a standard
    // descriptor and the test would prove nothing.
    ASSERT_GE(stray, 3);

    form_->TuneChannel(c.channel);
    ::close(stray);

    // The blank before the channel is there even when the channel is empty.
    EXPECT_EQ(NewLogLines(), std::vector<std::string>{"Running: " + form_->ExeTunerPath + " " + c.channel});
    bool ran = false;
    EXPECT_EQ(TunerArguments(ran), c.arguments);
    ASSERT_TRUE(ran);
    // The script's pwd -P resolves symbolic links, so the expected directory is made canonical
    // too.
    EXPECT_EQ(TextLines(ReadFile(out_ + "cwd")),
              std::vector<std::string>{std::filesystem::canonical(dir_ + c.directory).string()});
    const std::string scriptPath = std::filesystem::canonical(script).string();
    std::vector<int> descriptors;
    for (const std::string& line : TextLines(ReadFile(out_ + "fds"))) {
        // A line of ls -l ends like "10 -> /path/tuner.sh". Lines without an arrow, such as the
        // total, name no descriptor.
        const auto arrow = line.find(" -> ");
        if (arrow == std::string::npos)
            continue;
        // The search starts before the arrow's own blank, so it finds the one in front of the
        // number.
        const auto blank = line.rfind(' ', arrow - 1);
        const int fd = std::stoi(line.substr(blank + 1, arrow - blank - 1));
        descriptors.push_back(fd);
        // Beyond 0, 1 and 2 the shell holds only its own script.
        if (fd > 2) {
            EXPECT_EQ(line.substr(arrow + 4), scriptPath) << line;
        }
    }
    // ls sorts names as text, which puts 10 before 2; sorted as numbers, the standard three come
    // first.
    std::sort(descriptors.begin(), descriptors.end());
    ASSERT_GE(descriptors.size(), 3u);
    EXPECT_EQ(std::vector<int>(descriptors.begin(), descriptors.begin() + 3), (std::vector<int>{0, 1, 2}));
}

INSTANTIATE_TEST_SUITE_P(Configurations, TunerTableTest, ::testing::ValuesIn(kTunerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_KIND(TuneChannelTest, unit, threads);
TEST_F(TuneChannelTest, TheRunningLineShowsTheChannelsControlBytesEscaped)
{
    form_->ExeTunerPath = WriteScript(dir_ + "tuner.sh", RecordingTuner());
    form_->DebugForm->CheckBox1.setChecked(true);
    // Written raw, the carriage return and the clear-screen sequence could make a terminal show
    // the forged text in place of the real line.
    form_->TuneChannel("5\rFAKE 00:00:00 forged\x1b[2J");
    EXPECT_EQ(NewLogLines("Running: "),
              std::vector<std::string>{"Running: " + form_->ExeTunerPath + " 5\\x0DFAKE 00:00:00 forged\\x1B[2J"});
}

TEST_F(TuneChannelTest, TunerThatCannotStartIsOneLogLine)
{
    struct Case {
        const char* name;
        std::string path;  // ExeTunerPath
        std::string text;
    };
    // The script itself is sound and would leave its "args" file if it were run; only the execute
    // permission is missing.
    WriteScript(dir_ + "plain", RecordingTuner(), false);
    // Executable but without a "#!" line, so the kernel refuses it. The expected error also shows
    // that the file is not handed to a shell instead, as execvp would do.
    WriteScript(dir_ + "garbage", "neither ELF nor script\n");
    const Case cases[] = {
        {"missing", dir_ + "missing", "No such file or directory"},
        {"missing bare name", "no-such-tuner-anywhere", "No such file or directory"},
        {"not executable", dir_ + "plain", "Permission denied"},
        {"not a program", dir_ + "garbage", "Exec format error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lines of earlier cases stay in the list, so each case is judged by how much it
        // grows.
        const std::size_t before = NewLogLines().size();
        form_->ExeTunerPath = c.path;
        form_->TuneChannel("5");
        const auto lines = NewLogLines();
        ASSERT_EQ(lines.size(), before + 1);
        // The message holds a line break of its own, yet counts as one entry.
        EXPECT_EQ(lines.back(), c.path + " CreateProcess failed: \r\n" + c.text);
    }
    // Starts as true so that only TunerArguments can make it false.
    bool ran = true;
    TunerArguments(ran);
    EXPECT_FALSE(ran);
}

TEST_F(TuneChannelTest, GirderCommandsAllGoBeforeTheTunerStarts)
{
    TFakeGirderServer server;
    form_->GirderLink = std::make_unique<TGirderClient>("127.0.0.1", server.Port(), "pw");
    form_->GirderPrefix = "P";
    // Each digit becomes a command of its own and the bare prefix follows: "12" goes out as P1,
    // P2, P.
    form_->GirderIndividualNumbers = true;
    form_->GirderInterNumberTimeSpacing = 1;
    form_->ExeTunerPath = WriteScript(dir_ + "tuner.sh", RecordingTuner());
    form_->DebugForm->CheckBox1.setChecked(true);

    form_->TuneChannel("12");

    EXPECT_EQ(NewLogLines(), (std::vector<std::string>{
                                 "Sending Girder command: P1", "Sending Girder command: P2",
                                 "Sending Girder command: P", "Running: " + form_->ExeTunerPath + " 12"}));
    bool ran = false;
    EXPECT_EQ(TunerArguments(ran), std::vector<std::string>{"12"});
    // The link stays open after the tune; the short idle time makes the client close it within the
    // wait below.
    form_->GirderLink->IdleTimer.setInterval(50);
    ASSERT_TRUE(ProcessEventsUntil([&] { return server.Finished() == 1; }));
    // Only the end is compared, as the client sends other text before the commands.
    EXPECT_TRUE(server.Received().at(0).ends_with("\nP1\nP2\nP\nclose\n"));
}

TEST_F(TuneChannelTest, GirderWriteFailureSkipsTheTuner)
{
    TFakeGirderServer server;
    form_->GirderLink = std::make_unique<TGirderClient>("127.0.0.1", server.Port(), "pw");
    form_->GirderPrefix = "P";
    // This tune gets through and leaves a connection for the server to drop; the next one has to
    // fail on it.
    form_->TuneChannel("1");
    server.DropCurrent();
    // Without this wait the second tune could write before the connection is gone.
    ASSERT_TRUE(ProcessEventsUntil([&] { return server.Finished() == 1; }));
    form_->ExeTunerPath = WriteScript(dir_ + "tuner.sh", RecordingTuner());
    form_->DebugForm->CheckBox1.setChecked(true);

    // The error leaves TuneChannel before it comes to the tuner.
    EXPECT_THROW(form_->TuneChannel("2"), ESocketError);

    // The box is ticked, so a start would have left this line.
    EXPECT_TRUE(NewLogLines("Running: ").empty());
    bool ran = true;
    TunerArguments(ran);
    EXPECT_FALSE(ran);
}

TEST_F(TuneChannelTest, HangingTunerTimesOutRunsOnAndIsReapedWhenItEnds)
{
    EXPECT_EQ(ExeTunerWait(), 600000);
    const TTunerTimeoutForTesting shortWait(300);
    // The script runs until the test creates "release", so its end does not depend on timing.
    form_->ExeTunerPath = WriteScript(dir_ + "hang.sh", "#!/bin/sh\n"
                                                        "echo $$ > '" + out_ + "pid'\n"
                                                        "while [ ! -e '" + out_ + "release' ]; do sleep 0.05; done\n");

    form_->TuneChannel("5");

    EXPECT_EQ(NewLogLines(), std::vector<std::string>{"Timeout waiting for exetuner!"});
    // The shell creates the file before echo writes to it, so the wait is for its content;
    // std::stoi would throw on an empty string.
    ASSERT_TRUE(ProcessEventsUntil([&] { return !TextLines(ReadFile(out_ + "pid")).empty(); }));
    const pid_t pid = std::stoi(ReadFile(out_ + "pid"));
    // Exit leaves the tuner running.
    DestroyForm();
    // State 0 stands for no such process and 'Z' for one that has ended but is not reaped;
    // anything else means the tuner outlived the form.
    const char state = larkspan::test::StatOf(pid).state;
    EXPECT_NE(state, 0);
    EXPECT_NE(state, 'Z');

    // Once the loop ends, the process would stay a zombie until reaped, so state 0 proves the
    // reaping, here with the form already destroyed.
    WriteScript(out_ + "release", "", false);
    EXPECT_TRUE(ProcessEventsUntil([&] { return larkspan::test::StatOf(pid).state == 0; })) << "state " << larkspan::test::StatOf(pid).state;
}

TEST_F(TuneChannelTest, TunerLinesWithoutVerbose)
{
    form_->ExeTunerPath = WriteScript(dir_ + "tuner.sh", RecordingTuner());
    form_->TuneChannel("5");
    // The recording script sends all its output to files, so nothing of its own could appear here
    // either.
    EXPECT_TRUE(NewLogLines().empty());
    bool ran = false;
    EXPECT_EQ(TunerArguments(ran), std::vector<std::string>{"5"});
}

TEST_F(TuneChannelTest, TheTunersOutputReachesTheLogLineByLineEscapedNamingTheProgram)
{
    // The shell's printf turns \033 into the escape byte. The last line has no newline and must
    // still be logged when the output ends.
    form_->ExeTunerPath = WriteScript(dir_ + "tuner.sh", "#!/bin/sh\n"
                                                         "echo \"tuned to $1\"\n"
                                                         "printf 'no lock\\033[2J\\rFAKE 00:00:00 forged\\n' >&2\n"
                                                         "printf 'last words'\n");
    form_->TuneChannel("5");

    const std::string program = form_->ExeTunerPath;
    EXPECT_EQ(NewLogLines(program), (std::vector<std::string>{
                                        program + ": tuned to 5",
                                        program + " (stderr): no lock\\x1B[2J\\x0DFAKE 00:00:00 forged",
                                        program + ": last words",
                                    }));
}

TEST_F(TuneChannelTest, ATunerThatFloodsItsOutputIsBoundedInTheLogAndStillWaitedFor)
{
    // 20 MiB in lines of 2 KiB, each cut, then an end of its own.
    form_->ExeTunerPath = WriteScript(dir_ + "flood.sh", "#!/bin/sh\n"
                                                         "yes \"$(head -c 2048 /dev/zero | tr '\\0' y)\" | "
                                                         "head -c 20000000\n"
                                                         "echo after the flood\n");
    form_->TuneChannel("5");

    const std::string program = form_->ExeTunerPath;
    const std::vector<std::string> lines = NewLogLines(program);
    ASSERT_FALSE(lines.empty());
    // The notice is the last line, so "after the flood" was dropped with the rest.
    EXPECT_EQ(lines.back(), program + ": more than 64 KiB of output; the rest is read and dropped");
    std::size_t bytes = 0;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        // The ellipsis marks the cut and does not count towards the bound.
        EXPECT_EQ(lines[i], program + ": " + std::string(TChildOutput::kMaxLineBytes, 'y') + "\u2026");
        bytes += TChildOutput::kMaxLineBytes;
    }
    // Every line is cut to the same length, and whole lines fill the bound exactly.
    EXPECT_EQ(bytes, TChildOutput::kMaxBytes);
    // A tuner whose output was no longer read would block on the full pipe and run into the
    // timeout.
    EXPECT_TRUE(NewLogLines("Timeout").empty());
}

// What a tuner leaves running writes after the tuner has ended and
// TuneChannel has returned: two tuners, each leaving a program that writes
// once released; each program's lines come named after its own tuner,
// escaped, and within its tuner's one 64 KiB bound.
TEST_F(TuneChannelTest, LinesOfWhatATunerLeftComeEscapedNamedAfterItsTunerWithinItsBound)
{
    larkspan::test::LeftBehind left(out_ + "left");
    // The flood has to pass the bound: 100000 bytes in lines of 41 make 2439 full lines, or 97560
    // bytes without their newlines, against 64 KiB.
    const std::string late = "sh -c \"while [ ! -e '" + out_ + "release' ]; do sleep 0.02; done; "
                             "printf 'late\\033[2J\\n'; echo 'late error' >&2; "
                             "yes 0123456789012345678901234567890123456789 | head -c 100000\"";
    const std::string tuners[] = {dir_ + "a.sh", dir_ + "b.sh"};
    // ExeTunerPath already names the second tuner when the first one's child writes, so its lines
    // must keep the name they were started under.
    for (const std::string& tuner : tuners) {
        form_->ExeTunerPath = WriteScript(tuner, "#!/bin/sh\n" + left.StartLine(late) + "echo \"tuned $1\"\n");
        form_->TuneChannel("5");
    }
    for (const std::string& tuner : tuners)
        EXPECT_EQ(NewLogLines(tuner), std::vector<std::string>{tuner + ": tuned 5"});
    // Both children still hold their tuner's output, so TuneChannel waited for the tuner alone.
    EXPECT_EQ(left.Living(), 2);

    WriteScript(out_ + "release", "", false);
    const std::string dropped = ": more than 64 KiB of output; the rest is read and dropped";
    ASSERT_TRUE(ProcessEventsUntil([&] {
        for (const std::string& tuner : tuners) {
            const auto lines = NewLogLines(tuner);
            if (std::find(lines.begin(), lines.end(), tuner + dropped) == lines.end())
                return false;
        }
        return true;
    }));
    for (const std::string& tuner : tuners) {
        SCOPED_TRACE(tuner);
        const std::vector<std::string> lines = NewLogLines(tuner);
        const std::string out = tuner + ": ";
        const std::string err = tuner + " (stderr): ";
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0], out + "tuned 5");
        EXPECT_EQ(lines.back(), tuner + dropped);
        // The child goes on writing past the bound, but the notice must not be repeated.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), tuner + dropped), 1);
        // Standard error's line may come anywhere among the others.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), err + "late error"), 1);
        std::vector<std::string> outLines;
        std::size_t bytes = 0;
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            if (lines[i].starts_with(err)) {
                // Standard error draws on the same bound as standard output, so its bytes are
                // added to the same sum.
                bytes += lines[i].size() - err.size();
                continue;
            }
            ASSERT_TRUE(lines[i].starts_with(out)) << lines[i];
            outLines.push_back(lines[i].substr(out.size()));
        }
        ASSERT_GE(outLines.size(), 3u);
        EXPECT_EQ(outLines[1], "late\\x1B[2J");
        for (std::size_t i = 2; i < outLines.size(); ++i)
            EXPECT_EQ(outLines[i], "0123456789012345678901234567890123456789") << "line " << i;
        // The bound counts bytes as received, before escaping: this line counts 8, though its
        // escaped form has 11.
        bytes += outLines[0].size() + std::string("late\x1B[2J").size();
        bytes += (outLines.size() - 2) * 40;
        EXPECT_LE(bytes, TChildOutput::kMaxBytes);
        // Lines are kept or dropped whole. The first three take 7, 8 and 10 bytes; 1637 lines of
        // 40 bring the sum to 65505, and another would pass 65536. The shortfall is thus less than
        // one line, well within the 100 allowed.
        EXPECT_GT(bytes, TChildOutput::kMaxBytes - 100);
    }
}

}  // namespace
