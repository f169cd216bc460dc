// SPDX-License-Identifier: GPL-2.0-or-later
// The server's command line: the parser as a table, then the real program
// with --ini (two servers from one installation), --verbose, the toolkit's
// own -platform, and command lines it refuses.
#include "app/ProgramOptions.h"
#include "tests/support/MediaFile.h"
#include "tests/support/Process.h"
#include "tests/support/Programs.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace larkspan::test;
namespace fs = std::filesystem;

namespace {

// One accepted command line and what the parser must make of it. Rows are filled by position, so
// the order of the fields matters. The last two flags default to false, and a row names them only
// when it sets one: {"--print-config"} with "a.ini" has to write out checkConfig as false to reach
// printConfig.
struct GoodLine {
    std::vector<std::string> args;
    std::string iniFile;
    bool verbose, help, version;
    bool checkConfig = false;
    bool printConfig = false;
};

TEST_KIND(ProgramOptions, unit);
TEST(ProgramOptions, ReadsEveryOptionInAnyOrder)
{
    // --ini takes the argument after it whatever that looks like, so "--odd-but-a-file.ini" is a
    // file name and not an unknown option. A closing "--" with nothing behind it is accepted and
    // changes nothing.
    const GoodLine cases[] = {
        {{}, "", false, false, false},
        {{"--verbose"}, "", true, false, false},
        {{"--ini", "/etc/larkspan/tuner1.ini"}, "/etc/larkspan/tuner1.ini", false, false, false},
        {{"--ini=tuner 2.ini", "--verbose"}, "tuner 2.ini", true, false, false},
        {{"--verbose", "--ini", "--odd-but-a-file.ini"}, "--odd-but-a-file.ini", true, false, false},
        {{"--help"}, "", false, true, false},
        {{"-h"}, "", false, true, false},
        {{"--version"}, "", false, false, true},
        {{"--verbose", "--"}, "", true, false, false},
        {{"--ini", "a.ini", "--"}, "a.ini", false, false, false},
        {{"--check-config"}, "", false, false, false, true},
        {{"--check-config", "--ini=a.ini"}, "a.ini", false, false, false, true},
        {{"--print-config", "--ini", "a.ini"}, "a.ini", false, false, false, false, true},
        {{"--print-config", "--check-config"}, "", false, false, false, true, true},
    };
    for (const GoodLine& c : cases) {
        std::string error;
        const auto options = ParseProgramOptions(c.args, error);
        // Stops the test at the first refused row, because the checks below dereference options.
        ASSERT_TRUE(options) << ::testing::PrintToString(c.args) << ": " << error;
        EXPECT_EQ(options->IniFile, c.iniFile) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options->Verbose, c.verbose) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options->ShowHelp, c.help) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options->ShowVersion, c.version) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options->CheckConfig, c.checkConfig) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options->PrintConfig, c.printConfig) << ::testing::PrintToString(c.args);
    }
}

// One refused command line. The error is the bare message as the parser gives it; the program puts
// "larkspan: " before it, which the system test adds for itself.
struct BadLine {
    std::vector<std::string> args;
    std::string error;
};

// Shared by the parser test and the test of the real program, so a new row is checked in both. An
// empty "--ini=" counts as a missing name, and a second --ini is refused instead of replacing the
// first. After "--" even "--verbose" is a plain argument, and plain arguments are refused.
const BadLine kBadLines[] = {
    {{"--bogus"}, "unknown option --bogus"},
    {{"-v"}, "unknown option -v"},
    {{"--ini"}, "--ini needs a file name"},
    {{"--ini="}, "--ini needs a file name"},
    {{"--ini", "a.ini", "--ini", "b.ini"}, "--ini given more than once"},
    {{"Larkspan.ini"}, "unexpected argument Larkspan.ini"},
    {{"--", "--verbose"}, "unexpected argument --verbose"},
};

TEST(ProgramOptions, RefusesWhatItDoesNotKnowWithAMessage)
{
    for (const BadLine& c : kBadLines) {
        std::string error;
        EXPECT_FALSE(ParseProgramOptions(c.args, error)) << ::testing::PrintToString(c.args);
        EXPECT_EQ(error, c.error);
    }
}

// For command lines on which the program ends by itself, since the result includes its exit
// status.
ProgramOutput RunServer(const std::vector<std::string>& args)
{
    return RunForOutput(LarkspanProgram(), args);
}

TEST_KIND(CommandLine, system);
TEST(CommandLine, AnUnusableLineEndsWithStatus2AndSaysWhy)
{
    for (const BadLine& c : kBadLines) {
        const ProgramOutput run = RunServer(c.args);
        EXPECT_EQ(run.status, kExitUsage) << ::testing::PrintToString(c.args);
        // Searched for and not compared whole, because stderr must also point to --help. The line
        // break at the end of the pattern makes sure that nothing follows the message on its line.
        EXPECT_NE(run.err.find("larkspan: " + c.error + "\n"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
    }
}

TEST(CommandLine, ABoundsTextItCannotUseEndsWithStatus2AndSaysWhy)
{
    // The variable by which tests shorten the pipeline's bounds: refused
    // whole, before anything is read or served.
    for (const std::string text : {"drain=0", "speed=5", "drain=1000;finish=500"}) {
        // env sets the variable for the started program alone, so the environment of this process
        // and of later tests stays as it was.
        const ProgramOutput run = RunForOutput("env", {"LARKSPAN_TEST_PIPELINE_BOUNDS=" + text, LarkspanProgram()});
        EXPECT_EQ(run.status, kExitUsage) << text;
        // The refused text must come back whole between quotes; the reason that follows it is left
        // open here.
        EXPECT_NE(run.err.find("larkspan: LARKSPAN_TEST_PIPELINE_BOUNDS: '" + text + "' "), std::string::npos) << run.err;
    }
}

TEST(CommandLine, HelpAndVersionAnswerWithoutServing)
{
    const ProgramOutput help = RunServer({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: larkspan [--ini FILE] [--verbose]\n")) << help.out;
    const ProgramOutput version = RunServer({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "larkspan 2.1\n");
}

TEST(CommandLine, TheToolkitsOwnPlatformOptionStillWorks)
{
    // The parser refuses single-dash options it does not know, as the -v row shows. A server that
    // answers NOOP therefore did not treat this pair as unknown.
    ServerProcess server(ServerStart{.arguments = {"-platform", "offscreen"}});
    Client scheduler(server.Port());
    EXPECT_EQ(scheduler.Command("NOOP"), "OK");
}

TEST(CommandLine, AnIniThatCannotBeReadEndsStartUpWithStatus1)
{
    const TempDir dir;
    // This server ends before it serves, so the start must not wait for it to listen.
    ServerProcess server(ServerStart{.portInIni = false, .awaitListening = false, .arguments = {"--ini", dir / "absent.ini"}});
    // Status 1 keeps a failed start apart from an unusable command line, which ends with
    // kExitUsage.
    EXPECT_EQ(server.WaitForExit(10s), 1) << server.Log();
    EXPECT_NE(server.Log().find("Start-up stopped: Cannot read the INI file \"" + (dir / "absent.ini") +
                                "\": No such file or directory\n"),
              std::string::npos)
        << server.Log();
}

// The first command's verbose line is the trimmed line, a blank and the time.
struct VerboseCase {
    // Becomes the end of the test's name, so it must be unique among the cases and made of
    // letters, digits or underscores.
    const char* what;
    std::vector<std::string> args;
    bool shown;
};

class VerboseSwitch : public ::testing::TestWithParam<VerboseCase> {};

TEST_KIND(VerboseSwitch, system);
TEST_P(VerboseSwitch, DecidesWhetherCommandLinesAreLoggedFromTheFirstOn)
{
    ServerProcess server(ServerStart{.arguments = GetParam().args});
    {
        Client scheduler(server.Port());
        // The blanks around NOOP are there to show the trimming: logged untrimmed, the line would
        // begin with a blank and the search below would miss it.
        EXPECT_EQ(scheduler.Command("  NOOP  "), "OK");
        EXPECT_EQ(scheduler.Command("VERSION"), "2.1");
    }
    // The log is complete once the program has ended.
    ASSERT_EQ(server.Stop(SIGTERM), 0);
    const std::string log = server.Log();
    // The command must stand at the start of a line: either the very first of the log, with no
    // line break before it, or after one. A NOOP in the middle of another message does not count.
    const bool first = log.starts_with("NOOP ") || log.find("\nNOOP ") != std::string::npos;
    const bool second = log.starts_with("VERSION ") || log.find("\nVERSION ") != std::string::npos;
    EXPECT_EQ(first, GetParam().shown) << log;
    EXPECT_EQ(second, GetParam().shown) << log;
}

INSTANTIATE_TEST_SUITE_P(CommandLine, VerboseSwitch,
                         ::testing::Values(VerboseCase{"Verbose", {"--verbose"}, true},
                                           VerboseCase{"Quiet", {}, false}),
                         [](const auto& info) { return std::string(info.param.what); });

// ffprobe's view of a file: a video stream and a duration of more than zero.
bool ProbedComplete(const std::string& path)
{
    std::string json;
    if (RunProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration:stream=codec_type", "-of", "json",
                    path},
                   &json) != 0)
        return false;
    // The pattern is 13 characters long, so at + 13 is the first digit of the value. From
    // "duration": "4.02" stod reads 4.02 and stops at the closing quote. It runs only once the
    // pattern has been found.
    const auto at = json.find("\"duration\": \"");
    return json.find("\"codec_type\": \"video\"") != std::string::npos && at != std::string::npos &&
           std::stod(json.substr(at + 13)) > 0;
}

// One tuner's configuration in a directory of its own, as /etc/larkspan
// holds NAME.ini: its port, and a graph named relative to the INI.
struct TunerInstallation {
    explicit TunerInstallation(const std::string& name) : ini(dir / (name + ".ini"))
    {
        fs::create_directory(dir / "graphs");
        SaveGraph(dir / "graphs/capture.grf", kLiveTsGraph);
        // Both installations ask for port 0, which lets the system pick a free one, so the two
        // servers cannot collide on a fixed number.
        WriteFile(ini, "[System]\nPort=0\n[Graph]\nFileName=graphs/capture.grf\n");
    }
    // Must stay declared before ini: members are initialised in this order, and ini is built from
    // dir.
    TempDir dir;
    std::string ini;
};

TEST(CommandLine, TwoServersFromOneInstallationRecordAtOnceEachWithItsOwnIni)
{
    // Declared before the servers, so that the directories are removed only after both server
    // objects are gone.
    TunerInstallation one("tuner1"), two("tuner2");
    // The INI beside the program names neither port nor graph.
    ServerProcess first(ServerStart{.portInIni = false, .arguments = {"--ini", one.ini}});
    // The other spelling of the option, so that both forms reach a real server.
    ServerProcess second(ServerStart{.portInIni = false, .arguments = {"--ini=" + two.ini}});
    const TempDir out;
    Client a(first.Port()), b(second.Port());
    // Both recordings are started before either file is waited for, so that they overlap.
    ASSERT_EQ(a.Command("START |1|x|" + (out / "one.ts") + "|y|"), "OK");
    ASSERT_EQ(b.Command("START |2|x|" + (out / "two.ts") + "|y|"), "OK");
    // Enough for a reader to tell the duration of a stream (about 4 s).
    ASSERT_TRUE(WaitForFileSize(out / "one.ts", 100000, 20s)) << first.Log();
    ASSERT_TRUE(WaitForFileSize(out / "two.ts", 100000, 20s)) << second.Log();
    // Stopped before the files are measured, so that neither is still being written when it is
    // probed.
    EXPECT_EQ(a.Command("STOP"), "OK");
    EXPECT_EQ(b.Command("STOP"), "OK");
    for (const std::string name : {"one.ts", "two.ts"}) {
        EXPECT_GT(MediaDurationSeconds(out / name), 0.0) << name;
        EXPECT_TRUE(ProbedComplete(out / name)) << name;
    }
    EXPECT_EQ(first.Log().find("Cannot load"), std::string::npos) << first.Log();
    EXPECT_EQ(second.Log().find("Cannot load"), std::string::npos) << second.Log();
}

}  // namespace
