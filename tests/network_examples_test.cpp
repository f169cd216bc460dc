// SPDX-License-Identifier: GPL-2.0-or-later
// The network example graphs record through the real server from a stream
// served on loopback (HTTP, UDP unicast and multicast, RTP), into files an
// independent reader plays.
#include "tests/support/Examples.h"
#include "tests/support/GraphFile.h"
#include "tests/support/LiveTsSource.h"
#include "tests/support/MediaFile.h"
#include "tests/support/ServedTs.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace larkspan::test;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// description with element's property set to value (added when absent).
// Descriptions here put each element's properties after it, blank-separated.
std::string WithProperty(const std::string& description, const std::string& element, const std::string& property,
                         const std::string& value)
{
    // Splitting at whitespace means a property value that itself holds a blank would fall apart
    // into several words. Only the first occurrence of the element is changed.
    std::istringstream in(description);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    auto at = std::find(words.begin(), words.end(), element);
    if (at == words.end())
        throw std::runtime_error("no " + element + " in " + description);
    // The element's own words end at the next "!", or at the end of the description for the last
    // element. The search below stays inside that range, so a property of the same name on a later
    // element is left alone.
    auto end = std::find(at, words.end(), "!");
    // The "=" belongs to the prefix, so that "port" does not match a longer property name that
    // merely begins with it.
    auto old = std::find_if(at + 1, end, [&](const std::string& w) { return w.rfind(property + "=", 0) == 0; });
    if (old != end)
        *old = property + "=" + value;
    else
        words.insert(end, property + "=" + value);
    std::string out;
    for (const std::string& w : words)
        out += w + " ";
    return out;
}

// Where the stream comes from: the live test picture (LiveTsSource), or
// the picture with sound (ServedTs) that the remuxing graphs need, since
// their muxer waits for every stream it was given.
enum class Served { LiveHttp, LiveUdp, Http, Multicast, RtpMulticast };

// The extension has no dot; the test puts "rec." in front of it.
struct RecordingCase {
    const char* example;
    Served served;
    const char* extension;
};

// GoogleTest finds this by argument-dependent lookup and shows the example's name for a failing
// case instead of the struct's raw bytes.
void PrintTo(const RecordingCase& c, std::ostream* out) { *out << c.example; }

class NetworkExample : public ::testing::TestWithParam<RecordingCase> {};

TEST_KIND(NetworkExample, system);
TEST_P(NetworkExample, RecordsAPlayableFileThroughTheServer)
{
    const RecordingCase& c = GetParam();
    // Each case fills one of these two. They are declared before the server, so they are destroyed
    // after it and the stream outlasts its reader.
    std::unique_ptr<TLiveTsSource> live;
    std::unique_ptr<TServedTs> served;
    std::string description = DescriptionOf(c.example);
    // The source is started first because its URL or port goes into the description the server is
    // given. An example without the expected source element makes WithProperty throw, which fails
    // the test.
    switch (c.served) {
    case Served::LiveHttp:
        live = std::make_unique<TLiveTsSource>();
        description = WithProperty(description, "souphttpsrc", "location", live->HttpUrl());
        break;
    case Served::LiveUdp:
        live = std::make_unique<TLiveTsSource>();
        description = WithProperty(WithProperty(description, "udpsrc", "port", std::to_string(live->UdpPort())),
                                   "udpsrc", "address", "127.0.0.1");
        break;
    case Served::Http:
        served = std::make_unique<TServedTs>(TServedTs::Kind::Http);
        description = WithProperty(description, "souphttpsrc", "location", served->HttpUrl());
        break;
    case Served::Multicast:
    case Served::RtpMulticast:
        served = std::make_unique<TServedTs>(c.served == Served::Multicast ? TServedTs::Kind::UdpMulticast
                                                                           : TServedTs::Kind::RtpMulticast);
        // Both multicast kinds need the same three properties. Without multicast-iface the system
        // would choose the interface to join the group on, which need not be loopback.
        description = WithProperty(WithProperty(WithProperty(description, "udpsrc", "port",
                                                             std::to_string(served->Port())),
                                                "udpsrc", "address", TServedTs::kMulticastGroup),
                                   "udpsrc", "multicast-iface", "lo");
        break;
    }
    TempDir dir;
    ServerProcess server(GraphIni(dir, description));
    Client client(server.Port());
    const std::string file = dir / (std::string("rec.") + c.extension);
    ASSERT_EQ(client.Command("START 1|7|x|" + file + "|x|", 60s), "OK");
    // A few seconds of the served stream.
    ASSERT_TRUE(WaitForFileSize(file, 100000, 90s)) << server.Log();
    // The file is probed only after STOP has been answered, when the recording has ended.
    ASSERT_EQ(client.Command("STOP", 60s), "OK");

    const ProbedMedia probed = ProbeMedia(file);
    EXPECT_TRUE(probed.video);
    EXPECT_GT(probed.duration, 1.0);
    EXPECT_GT(MediaDurationSeconds(file), 1.0);
    // Leaving out the first letter catches both "Error" and "error" anywhere in the log.
    EXPECT_THAT(server.Log(), ::testing::Not(HasSubstr("rror")));
}

// The examples' names hold hyphens, which GoogleTest does not accept in a test name, hence the
// generator at the end.
INSTANTIATE_TEST_SUITE_P(Examples, NetworkExample,
                         ::testing::Values(RecordingCase{"network-tuner-http-ts", Served::LiveHttp, "ts"},
                                           RecordingCase{"network-tuner-http-mkv", Served::Http, "mkv"},
                                           RecordingCase{"iptv-unicast-ts", Served::LiveUdp, "ts"},
                                           RecordingCase{"iptv-multicast-ts", Served::Multicast, "ts"},
                                           RecordingCase{"iptv-multicast-rtp-ts", Served::RtpMulticast, "ts"}),
                         [](const auto& info) { return TestName(info.param.example); });

}  // namespace
