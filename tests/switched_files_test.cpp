// SPDX-License-Identifier: GPL-2.0-or-later
// Each file a START or a SWITCH begins, read back as a player reads it: every
// stream starts with the file, and the length shown is the length of the
// pictures in it and of the time it was recorded. A video encoder that stamps
// its frames with no time breaks all three (a few frames, thousands of
// seconds long) while the audio beside it looks right.
#include "tests/support/MediaFile.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <thread>

using namespace larkspan::test;

namespace {

using Clock = std::chrono::steady_clock;

// Every graph below makes 25 pictures a second.
constexpr double kFrameSeconds = 0.04;
constexpr auto kTake = std::chrono::seconds(3);

// The graph scripts/demo.sh saves, as the script holds it: the quoted text
// after the line that names demo.grf.
std::string DemoScriptGraph()
{
    const std::string script = ReadFile(std::string(LARKSPAN_SCRIPTS_DIR) + "/demo.sh");
    const auto named = script.find("/demo.grf \\\n");
    const auto open = named == std::string::npos ? named : script.find('\'', named);
    const auto close = open == std::string::npos ? open : script.find('\'', open + 1);
    if (close == std::string::npos)
        return {};
    return script.substr(open + 1, close - open - 1);
}

// A small test picture and tone; a source that is not live is paced by the
// clock so that a take holds what its time says.
std::string PictureAndTone(bool live, const std::string& video, const std::string& mux)
{
    const std::string is = live ? "is-live=true" : "is-live=false";
    const std::string pace = live ? "" : " ! identity sync=true";
    return "videotestsrc " + is + " ! video/x-raw,format=I420,width=160,height=120,framerate=25/1" + pace +
           " ! " + video + " ! queue ! " + mux + " name=mux ! filesink name=dump audiotestsrc " + is + pace +
           " ! audioconvert ! audioresample ! voaacenc ! aacparse ! queue ! mux.";
}

struct GraphCase {
    const char* name;
    std::function<std::string()> description;
    const char* extension;
};

void PrintTo(const GraphCase& c, std::ostream* out)
{
    *out << c.name;
}

const std::string kH264 = "openh264enc ! h264parse";

const GraphCase kGraphs[] = {
    {"DemoScript", DemoScriptGraph, ".ts"},
    {"LiveMpegTs", [] { return PictureAndTone(true, kH264, "mpegtsmux"); }, ".ts"},
    {"NotLiveMpegTs", [] { return PictureAndTone(false, kH264, "mpegtsmux"); }, ".ts"},
    {"LiveMatroska", [] { return PictureAndTone(true, kH264, "matroskamux"); }, ".mkv"},
    {"NotLiveMatroska", [] { return PictureAndTone(false, kH264, "matroskamux"); }, ".mkv"},
};

// ffprobe's flat listing of the file's format and streams (not the programs
// that repeat a transport stream's streams), key to value.
std::map<std::string, std::string> Probe(const std::string& path)
{
    std::string out;
    RunProgram({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                "format=start_time,duration:stream=codec_type,start_time,nb_read_packets", "-of", "flat", path},
               &out);
    std::map<std::string, std::string> values;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos || line.starts_with("programs."))
            continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        values[line.substr(0, eq)] = value;
    }
    return values;
}

double Number(const std::map<std::string, std::string>& values, const std::string& key)
{
    const auto it = values.find(key);
    if (it == values.end())
        return NAN;
    try {
        return std::stod(it->second);
    } catch (const std::exception&) {
        return NAN;
    }
}

// The file as a player sees it, against the span its take was recorded in.
void ExpectOneRecording(const std::string& path, const TakeSpan& span)
{
    SCOPED_TRACE(path);
    const auto probed = Probe(path);
    const double start = Number(probed, "format.start_time");
    const double duration = Number(probed, "format.duration");
    double pictures = NAN;
    for (int i = 0; probed.contains("streams.stream." + std::to_string(i) + ".codec_type"); ++i) {
        const std::string stream = "streams.stream." + std::to_string(i) + ".";
        EXPECT_NEAR(Number(probed, stream + "start_time"), start, 1.0)
            << probed.at(stream + "codec_type") << " stream " << i << " does not start with the file";
        if (probed.at(stream + "codec_type") == "video")
            pictures = Number(probed, stream + "nb_read_packets") * kFrameSeconds;
    }
    ASSERT_FALSE(std::isnan(pictures)) << "no video stream";
    EXPECT_NEAR(duration, pictures, 0.5) << "the length shown is not the length of the pictures";
    EXPECT_TRUE(DurationWithin(duration, span));
    EXPECT_NEAR(MediaDurationSeconds(path), duration, 0.5) << "the discoverer reads another length";
}

class SwitchedFiles : public ::testing::TestWithParam<GraphCase> {};

TEST_KIND(SwitchedFiles, system);
TEST_P(SwitchedFiles, EachFileIsARecordingOfItsOwn)
{
    const GraphCase& tc = GetParam();
    TempDir graphDir;
    const std::string description = tc.description();
    ASSERT_FALSE(description.empty());
    SaveGraph(graphDir / "rec.grf", description);
    ServerProcess server("[Graph]\nFileName=" + (graphDir / "rec.grf") + "\n");
    TempDir out;
    Client client(server.Port());
    const std::string first = out / (std::string("a") + tc.extension);
    const std::string second = out / (std::string("b") + tc.extension);

    TakeSpan firstSpan, secondSpan;
    const auto firstAsked = Clock::now();
    ASSERT_EQ(client.Command(Start(first), kCommandBound), "OK");
    const auto firstBegun = Clock::now();
    std::this_thread::sleep_for(kTake);
    const auto secondAsked = Clock::now();
    ASSERT_EQ(client.Command("SWITCH 2|" + second, kCommandBound), "OK");
    const auto secondBegun = Clock::now();
    firstSpan = {std::chrono::duration<double>(secondAsked - firstBegun).count(),
                 std::chrono::duration<double>(secondBegun - firstAsked).count()};
    std::this_thread::sleep_for(kTake);
    const auto stopAsked = Clock::now();
    ASSERT_EQ(client.Command("STOP", kCommandBound), "OK");
    secondSpan = {std::chrono::duration<double>(stopAsked - secondBegun).count(), SecondsSince(secondAsked)};

    ExpectOneRecording(first, firstSpan);
    ExpectOneRecording(second, secondSpan);
    // The demo's stops are quiet: nothing a library writes past the log
    // looks like an error to someone trying the server.
    if (std::string(tc.name) == "DemoScript") {
        const std::string log = server.Log();
        EXPECT_EQ(log.find("rror"), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Graphs, SwitchedFiles, ::testing::ValuesIn(kGraphs),
                         [](const ::testing::TestParamInfo<GraphCase>& info) { return info.param.name; });

}  // namespace
