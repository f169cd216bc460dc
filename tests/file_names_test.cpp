// SPDX-License-Identifier: GPL-2.0-or-later
// File names from the scheduler against the real program: whatever bytes a
// name holds ('%' conversions, a Windows code page, UTF-8 with accents), the
// recording lands in a file of exactly those bytes, the size query follows
// that file, and an earlier recording under a similar name stays untouched.
#include "tests/support/MediaFile.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <set>
#include <thread>

using namespace larkspan::test;

namespace {

struct Writer {
    const char* name;
    std::string graph;
    std::string ini;  // more of Larkspan.ini
};

const Writer kWriters[] = {
    {"filesink", kLiveTsGraph, ""},
    // Reads its location as a printf pattern; it has no byte count of its
    // own, so the size query reads the file. Once stopped it records
    // nothing more, so every START loads its graph afresh.
    {"splitmuxsink",
     "videotestsrc is-live=true ! video/x-raw,format=I420,width=160,height=120,framerate=25/1 "
     "! openh264enc ! h264parse ! splitmuxsink name=dump async-finalize=true muxer-factory=mpegtsmux",
     "UnloadGraphOnSwitch=1\n"},
};

struct NameCase {
    const char* name;
    std::string file;     // the name sent with START
    std::string similar;  // recorded before it, and left alone by it
};

const NameCase kNames[] = {
    {"PercentS", "100%s Comedy.ts", "100%%s Comedy.ts"},
    {"PercentD", "50%d.ts", "500.ts"},
    {"PercentN", "%n%n.ts", "n.ts"},
    // A Windows scheduler's code page: both names were once recorded into
    // the name that replaced the odd byte, the second over the first.
    {"CodePageE8", "caf\xE8.ts", "caf\xE9.ts"},
    {"CodePageE9", "caf\xE9.ts", "caf\xEF\xBF\xBD.ts"},
    // UTF-8 with accents, composed and decomposed: two names, never one.
    {"Utf8Accents", "Caf\xC3\xA9 \xC3\xA0 l'\xC3\xA9t\xC3\xA9.ts", "Cafe\xCC\x81 \xC3\xA0 l'\xC3\xA9t\xC3\xA9.ts"},
};

std::set<std::string> Entries(const std::string& directory)
{
    std::set<std::string> names;
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.insert(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

std::int64_t ReportedSize(Client& scheduler)
{
    const std::string reply = scheduler.Command("GET_SIZE");
    EXPECT_FALSE(reply.empty());
    return reply.empty() ? 0 : std::stoll(reply);
}

// START into path; GET_SIZE reports the file's size as it grows; STOP.
void Record(Client& scheduler, const std::string& path)
{
    SCOPED_TRACE(testing::PrintToString(path));
    ASSERT_EQ(scheduler.Command("START |5|x|" + path + "|y|"), "OK");
    // 200 stands for "nothing known yet".
    std::int64_t first = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while ((first = ReportedSize(scheduler)) <= 20000) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "GET_SIZE stays at " << first;
        std::this_thread::sleep_for(50ms);
    }
    std::int64_t later = first;
    while ((later = ReportedSize(scheduler)) <= first) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "GET_SIZE stays at " << later;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(scheduler.Command("STOP"), "OK");
    // The count was the file's: what it reported is on disk, and not much more.
    EXPECT_GE(FileSize(path), later);
}

void PrintTo(const Writer& writer, std::ostream* os) { *os << writer.name; }
void PrintTo(const NameCase& name, std::ostream* os) { *os << testing::PrintToString(name.file); }

class FileNames : public ::testing::TestWithParam<std::tuple<Writer, NameCase>> {};

TEST_KIND(FileNames, system);
TEST_P(FileNames, RecordExactlyIntoTheNameSent)
{
    const auto& [writer, name] = GetParam();
    TempDir graphDir, out;
    SaveGraph(graphDir / "rec.grf", writer.graph);
    ServerProcess server("[Graph]\nFileName=" + (graphDir / "rec.grf") + "\n" + writer.ini);
    Client scheduler(server.Port());

    ASSERT_NO_FATAL_FAILURE(Record(scheduler, out / name.similar));
    const std::string earlier = ReadFile(out / name.similar);
    ASSERT_NO_FATAL_FAILURE(Record(scheduler, out / name.file));

    EXPECT_EQ(Entries(out.Path()), (std::set<std::string>{name.similar, name.file}));
    EXPECT_EQ(ReadFile(out / name.similar), earlier);
    // The size query still names the file after STOP.
    EXPECT_EQ(ReportedSize(scheduler), FileSize(out / name.file));
    EXPECT_EQ(scheduler.Command("NOOP"), "OK");
    EXPECT_TRUE(server.Running());
}

INSTANTIATE_TEST_SUITE_P(Server, FileNames, ::testing::Combine(::testing::ValuesIn(kWriters), ::testing::ValuesIn(kNames)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
