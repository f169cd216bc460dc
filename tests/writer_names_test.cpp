// SPDX-License-Identifier: GPL-2.0-or-later
// Where a recording's files go, through the real server, when its source
// fails and returns: every writer gets its name by one rule, on the first
// run and on every retry.
// - A fragmenting writer resumed (splitmuxsink into Matroska and MPEG-TS,
//   hlssink2) goes on in fresh fragments of a continuation name: every
//   fragment before and after each resume is a file of its own that plays
//   with its duration, none is written twice, and GET_SIZE never falls.
// - A name holding '%' is taken byte for byte, plain and fragmenting, on
//   disk and in the log, across a resume.
// - A name too long for its continuation number goes on under a shortened
//   name, and the log says so.
// - An empty continuation left by a killed server is taken again by the
//   next recording of the same file.
// - An MPEG-TS appended to until the disk is full: GET_SIZE is what the
//   file holds.
#include "tests/support/FileWrites.h"
#include "tests/support/GraphFile.h"
#include "tests/support/LiveTsSource.h"
#include "tests/support/MediaFile.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TestKind.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>


#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

using namespace larkspan::test;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// How long the source refuses each time it fails.
constexpr auto kGap = std::chrono::seconds(2);

std::size_t Occurrences(const std::string& text, const std::string& needle)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

// The own names of the regular files in dir.
std::set<std::string> FilesIn(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file())
            names.insert(entry.path().filename().string());
    return names;
}

// The server recording a live MPEG-TS over HTTP through `tail`, with the
// scheduler's connection; every GET_SIZE it asks is kept, to see it never
// fall.
struct ResumingRecorder {
    explicit ResumingRecorder(const std::string& tail, const std::string& iniMore = {})
        : server(GraphIni(files, source.HttpSourceDescription() + " ! " + tail, iniMore)), client(server.Port())
    {
    }

    // The protocol sends 200 for "nothing known" (0), which a first count of
    // fewer bytes follows without anything falling.
    std::int64_t Size()
    {
        const std::int64_t reply = std::stoll(client.Command("GET_SIZE"));
        const std::int64_t size = reply == 200 ? 0 : reply;
        if (size < highest)
            fell.push_back(std::to_string(highest) + " -> " + std::to_string(size));
        highest = std::max(highest, size);
        return size;
    }

    // Waits for done, asking GET_SIZE all the while (and reading the
    // writes watched, if any).
    bool WaitFor(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(60))
    {
        return WaitUntil(
            [&] {
                Size();
                if (writes)
                    writes->Counts();
                return done();
            },
            bound, std::chrono::milliseconds(100));
    }

    // The source fails for the n-th time (from 1) and comes back; returns
    // once the server says the recording goes on.
    void FailAndReturn(std::size_t n)
    {
        source.Reset();
        ASSERT_TRUE(WaitFor([&] { return Occurrences(server.Log(), "Recording resumes in ") >= n; }))
            << server.Log();
        std::this_thread::sleep_for(kGap);
        source.Resume();
        ASSERT_TRUE(WaitFor([&] { return Occurrences(server.Log(), "Recording resumed: ") >= n; }))
            << server.Log();
    }

    TLiveTsSource source;
    TempDir files;
    ServerProcess server;
    Client client;
    TFileWrites* writes = nullptr;
    std::int64_t highest = 0;
    std::vector<std::string> fell;  // every fall seen, "before -> after"
};

// ---------------------------------------------------------------------------
// A fragmenting writer resumed twice.

struct FragmentCase {
    const char* name;
    std::string writer;   // the graph's end, fed H.264; <dir> is the output directory
    std::string file;     // the scheduler's name, in the output directory
    bool firstIsTheName;  // fragment 0 is the name itself (else name.0)
};

void PrintTo(const FragmentCase& c, std::ostream* out) { *out << c.name; }

const FragmentCase kFragmenting[] = {
    {"SplitMuxMatroska", "splitmuxsink name=dump muxer-factory=matroskamux max-size-time=500000000", "rec.mkv", true},
    {"SplitMuxTs", "splitmuxsink name=dump muxer-factory=mpegtsmux max-size-time=500000000", "rec.ts", true},
    {"Hls", "hlssink2 name=dump target-duration=1 max-files=0 playlist-length=0 playlist-location=<dir>list.m3u8",
     "rec.ts", false},
};

std::string WithDirectory(std::string writer, const std::string& dir)
{
    if (const auto at = writer.find("<dir>"); at != std::string::npos)
        writer.replace(at, 5, dir);
    return writer;
}

// The name of fragment i of a writer named after file.
std::string Fragment(const FragmentCase& c, const std::string& file, int i)
{
    return c.firstIsTheName && i == 0 ? file : file + "." + std::to_string(i);
}

class ResumedFragments : public ::testing::TestWithParam<FragmentCase> {};

TEST_KIND(ResumedFragments, system);
TEST_P(ResumedFragments, EveryFragmentOfEveryRunIsAFileOfItsOwn)
{
    const FragmentCase& c = GetParam();
    TempDir out;
    ResumingRecorder r("tsdemux ! h264parse ! " + WithDirectory(c.writer, out.Path()));
    TFileWrites writes(out.Path());
    r.writes = &writes;
    const std::string stem = c.file.substr(0, c.file.rfind('.'));
    const std::string extension = c.file.substr(c.file.rfind('.'));
    // The names of each run: the scheduler's, then the continuations.
    const std::string runs[] = {c.file, stem + "-2" + extension, stem + "-3" + extension};
    ASSERT_EQ(r.client.Command(Start(out / c.file), std::chrono::seconds(60)), "OK");

    // What each run's files hold once it has ended; nothing may change them.
    std::map<std::string, std::int64_t> finished;
    for (std::size_t run = 0; run < std::size(runs); ++run) {
        // A few fragments in this run.
        ASSERT_TRUE(r.WaitFor([&] { return fs::exists(out / Fragment(c, runs[run], 3)); })) << r.server.Log();
        if (run + 1 == std::size(runs))
            break;
        r.FailAndReturn(run + 1);
        for (const std::string& name : FilesIn(out.Path()))
            if (name.starts_with(runs[run]) && !finished.contains(name))
                finished[name] = FileSize(out / name);
        EXPECT_NE(r.server.Log().find("Recording goes on in " + (out / runs[run + 1]) + ": "), std::string::npos)
            << r.server.Log();
    }
    const std::int64_t beforeStop = r.Size();
    ASSERT_EQ(r.client.Command("STOP", std::chrono::seconds(60)), "OK");
    const auto written = writes.Counts();
    EXPECT_FALSE(writes.Overflowed());

    EXPECT_TRUE(r.fell.empty()) << ::testing::PrintToString(r.fell) << "\n" << r.server.Log();
    EXPECT_GE(r.Size(), beforeStop);
    for (const auto& [name, size] : finished)
        EXPECT_EQ(FileSize(out / name), size) << name << " changed after its run ended";
    int fragments = 0;
    for (const std::string& name : FilesIn(out.Path())) {
        if (name.ends_with(".m3u8"))
            continue;  // a playlist is rewritten as each fragment comes
        bool ofARun = false;
        for (const std::string& run : runs)
            for (int i = 0; i < 1000 && !ofARun; ++i)
                ofARun = name == Fragment(c, run, i);
        EXPECT_TRUE(ofARun) << name << " is no fragment of the recording";
        const auto count = written.find(name);
        EXPECT_EQ(count == written.end() ? 0 : count->second, 1) << name << " was not written exactly once";
        const ProbedMedia media = ProbeMedia(out / name);
        EXPECT_TRUE(media.video) << name;
        EXPECT_GT(media.duration, 0) << name;
        ++fragments;
    }
    // hlssink2's playlist goes on beside the first: each lists its run.
    if (!c.firstIsTheName) {
        const std::string playlists[] = {"list.m3u8", "list-2.m3u8", "list-3.m3u8"};
        for (std::size_t run = 0; run < std::size(runs); ++run) {
            const std::string listed = ReadFile(out / playlists[run]);
            EXPECT_NE(listed.find(Fragment(c, runs[run], 1)), std::string::npos) << playlists[run] << ":\n" << listed;
            if (run > 0) {
                EXPECT_EQ(listed.find(Fragment(c, runs[0], 1)), std::string::npos) << playlists[run] << ":\n" << listed;
            }
        }
    }
    // Four fragments at least in each of the three runs.
    EXPECT_GE(fragments, 12) << ::testing::PrintToString(FilesIn(out.Path()));
}

INSTANTIATE_TEST_SUITE_P(Writers, ResumedFragments, ::testing::ValuesIn(kFragmenting),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A name holding '%', plain and fragmenting, resumed once.

struct PercentCase {
    const char* name;
    std::string tail;
    std::string extension;
    bool appended;   // MPEG-TS goes on in the same file
    bool fragments;  // splitmuxsink: name, name.1, ...
};

void PrintTo(const PercentCase& c, std::ostream* out) { *out << c.name; }

const PercentCase kPercent[] = {
    {"PlainMatroska", "tsdemux ! h264parse ! matroskamux ! filesink name=dump", ".mkv", false, false},
    {"PlainTs", "queue ! filesink name=dump", ".ts", true, false},
    {"FragmentsMatroska",
     "tsdemux ! h264parse ! splitmuxsink name=dump muxer-factory=matroskamux max-size-time=500000000", ".mkv", false,
     true},
};

// name as a writer's printf pattern would hold it: what must never reach
// the disk or the log in its place.
std::string Doubled(const std::string& name)
{
    std::string doubled;
    for (const char ch : name)
        doubled += ch == '%' ? std::string("%%") : std::string(1, ch);
    return doubled;
}

class PercentNames : public ::testing::TestWithParam<PercentCase> {};

TEST_KIND(PercentNames, system);
TEST_P(PercentNames, AreTakenByteForByteOnDiskAndInTheLog)
{
    const PercentCase& c = GetParam();
    ResumingRecorder r(c.tail);
    TempDir out;
    TFileWrites writes(out.Path());
    r.writes = &writes;
    const std::string stem = "100%s %d%% left";
    const std::string name = stem + c.extension;
    const std::string next = stem + "-2" + c.extension;
    ASSERT_EQ(r.client.Command(Start(out / name), std::chrono::seconds(60)), "OK");
    // Some data in the file, or a few fragments.
    const auto recorded = [&](const std::string& file, std::int64_t bytes) {
        return c.fragments ? fs::exists(out / (file + ".2")) : FileSize(out / file) > bytes;
    };
    ASSERT_TRUE(r.WaitFor([&] { return recorded(name, kTakeBytes); })) << r.server.Log();
    r.FailAndReturn(1);
    // What the first run wrote; an appended file keeps it as its start.
    const std::string firstRun = ReadFile(out / name);
    const std::string goesOn = c.appended ? name : next;
    ASSERT_TRUE(r.WaitFor([&] { return recorded(goesOn, static_cast<std::int64_t>(firstRun.size()) + kTakeBytes); }))
        << r.server.Log();
    ASSERT_EQ(r.client.Command("STOP", std::chrono::seconds(60)), "OK");
    const auto written = writes.Counts();

    const std::string log = r.server.Log();
    EXPECT_NE(log.find(" failed while recording to " + (out / name) + ": "), std::string::npos) << log;
    EXPECT_EQ(log.find(Doubled(stem)), std::string::npos) << log;
    if (!c.appended) {
        EXPECT_NE(log.find("Recording goes on in " + (out / next) + ": " + (out / name) + " ended when "),
                  std::string::npos)
            << log;
    }
    std::set<std::string> expected{name};
    if (!c.appended)
        expected.insert(next);
    std::set<std::string> found = FilesIn(out.Path());
    if (c.fragments) {
        // Fragments of either name; at least one besides each name.
        std::erase_if(found, [&](const std::string& f) {
            const bool fragment = (f.starts_with(name + ".") || f.starts_with(next + ".")) &&
                                  f.find_first_not_of("0123456789", f.rfind('.') + 1) == std::string::npos;
            return fragment && ProbeMedia(out / f).duration > 0;
        });
        EXPECT_TRUE(fs::exists(out / (name + ".1")));
        EXPECT_TRUE(fs::exists(out / (next + ".1")));
    }
    EXPECT_EQ(found, expected);
    if (c.appended) {
        // Each retry opens it again to append, and none cuts it.
        EXPECT_EQ(ReadFile(out / name).substr(0, firstRun.size()), firstRun);
    } else {
        EXPECT_EQ(ReadFile(out / name), firstRun);
        for (const auto& [file, count] : written)
            EXPECT_EQ(count, 1) << file << " written " << count << " times";
    }
    for (const std::string& file : expected) {
        const ProbedMedia media = ProbeMedia(out / file);
        EXPECT_TRUE(media.video) << file;
        EXPECT_GT(media.duration, 0) << file;
    }
    EXPECT_TRUE(r.fell.empty()) << ::testing::PrintToString(r.fell) << "\n" << r.server.Log();
    if (!c.fragments) {
        std::int64_t onDisk = 0;
        for (const std::string& file : expected)
            onDisk += FileSize(out / file);
        EXPECT_EQ(r.Size(), onDisk);
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, PercentNames, ::testing::ValuesIn(kPercent),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A name as long as the file system allows: its continuation is shortened
// before the number.

TEST_KIND(LongName, system);
TEST(LongName, GoesOnUnderAShortenedNameThatTheLogGives)
{
    ResumingRecorder r("tsdemux ! h264parse ! matroskamux ! filesink name=dump");
    TempDir out;
    const std::string name = std::string(251, 'x') + ".mkv";
    const std::string next = std::string(249, 'x') + "-2.mkv";
    ASSERT_EQ(r.client.Command(Start(out / name), std::chrono::seconds(60)), "OK");
    ASSERT_TRUE(r.WaitFor([&] { return FileSize(out / name) > kTakeBytes; })) << r.server.Log();
    r.FailAndReturn(1);
    ASSERT_TRUE(r.WaitFor([&] { return FileSize(out / next) > kTakeBytes; })) << r.server.Log();
    ASSERT_EQ(r.client.Command("STOP", std::chrono::seconds(60)), "OK");

    const std::string log = r.server.Log();
    EXPECT_NE(log.find("Recording goes on in " + (out / next) + ": " + (out / name) + " ended when "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("; the name is shortened to fit the file system's 255 bytes"), std::string::npos) << log;
    EXPECT_EQ(log.find("File name too long"), std::string::npos) << log;
    EXPECT_EQ(FilesIn(out.Path()), (std::set<std::string>{name, next}));
    for (const std::string& file : {name, next}) {
        const ProbedMedia media = ProbeMedia(out / file);
        EXPECT_TRUE(media.video) << file;
        EXPECT_GT(media.duration, 0) << file;
    }
    EXPECT_EQ(r.Size(), FileSize(out / name) + FileSize(out / next));
    EXPECT_TRUE(r.fell.empty()) << ::testing::PrintToString(r.fell) << "\n" << r.server.Log();
}

// ---------------------------------------------------------------------------
// A server killed while its continuation waits for the source: the next
// recording of the same file takes that empty continuation again.

TEST_KIND(EmptyContinuation, system);
TEST(EmptyContinuation, LeftByAKilledServerIsTakenAgain)
{
    TempDir out;
    const std::string file = out / "rec.mkv";
    const std::string second = out / "rec-2.mkv";
    const std::string tail = "tsdemux ! h264parse ! matroskamux ! filesink name=dump";
    {
        ResumingRecorder killed(tail);
        ASSERT_EQ(killed.client.Command(Start(file), std::chrono::seconds(60)), "OK");
        ASSERT_TRUE(killed.WaitFor([&] { return FileSize(file) > kTakeBytes; })) << killed.server.Log();
        killed.source.Reset();
        ASSERT_TRUE(killed.server.WaitForLog("Recording goes on in " + second + ": ", std::chrono::seconds(30)))
            << killed.server.Log();
        killed.server.Stop(SIGKILL);
        ASSERT_EQ(FileSize(second), 0);
    }
    ResumingRecorder r(tail);
    ASSERT_EQ(r.client.Command(Start(file), std::chrono::seconds(60)), "OK");
    ASSERT_TRUE(r.WaitFor([&] { return FileSize(file) > kTakeBytes; })) << r.server.Log();
    r.FailAndReturn(1);
    ASSERT_TRUE(r.WaitFor([&] { return FileSize(second) > kTakeBytes; })) << r.server.Log();
    ASSERT_EQ(r.client.Command("STOP", std::chrono::seconds(60)), "OK");
    EXPECT_NE(r.server.Log().find("Recording goes on in " + second + ": "), std::string::npos) << r.server.Log();
    EXPECT_EQ(FilesIn(out.Path()), (std::set<std::string>{"rec.mkv", "rec-2.mkv"}));
    EXPECT_TRUE(ProbeMedia(second).video);
}

// ---------------------------------------------------------------------------
// An MPEG-TS appended to after its source returned, until the disk is full.

TEST_KIND(FullDiskAppend, system);
TEST(FullDiskAppend, GetSizeIsWhatTheFileHolds)
{
    TempDir mountPoint;
    const SmallDisk disk(mountPoint.Path(), "1m");
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    ResumingRecorder r("queue ! filesink name=dump");
    const std::string file = mountPoint / "rec.ts";
    ASSERT_EQ(r.client.Command(Start(file), std::chrono::seconds(60)), "OK");
    ASSERT_TRUE(r.WaitFor([&] { return FileSize(file) > kTakeBytes; })) << r.server.Log();
    r.source.Reset();
    ASSERT_TRUE(r.WaitFor([&] { return Occurrences(r.server.Log(), "Recording resumes in ") >= 1; }))
        << r.server.Log();
    // The rest of the disk but a little, so that the appended part fills it soon.
    const auto space = fs::space(mountPoint.Path());
    constexpr std::uintmax_t kLeft = 120 * 1024;
    WriteFile(mountPoint / "filler", std::string(space.available > kLeft ? space.available - kLeft : 0, 'f'));
    r.source.Resume();
    ASSERT_TRUE(r.server.WaitForLog("No space left", std::chrono::seconds(60))) << r.server.Log();
    EXPECT_NE(r.server.Log().find("Recording resumed: "), std::string::npos) << r.server.Log();
    EXPECT_EQ(r.Size(), FileSize(file));
    ASSERT_EQ(r.client.Command("STOP", std::chrono::seconds(60)), "OK");
    EXPECT_EQ(r.Size(), FileSize(file));
    EXPECT_EQ(FilesIn(mountPoint.Path()), (std::set<std::string>{"rec.ts", "filler"}));
}

}  // namespace
