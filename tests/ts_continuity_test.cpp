// SPDX-License-Identifier: GPL-2.0-or-later
// The continuity check that the UDP benchmark judges lost packets by: it must
// see every gap that a lost packet leaves, and nothing where none was lost.
#include "tests/support/MediaFile.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"
#include "tests/support/TsContinuity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

using namespace larkspan::test;

namespace {

// Makes one short H.264 transport stream, damages a copy of it in a known way and compares what
// CheckTsContinuity reports with the figures given for that damage. The stream is written once for
// the whole suite. Each parameter supplies a function from the stream's bytes and its video PID to
// the damaged bytes, which the test writes beside the original. The damage is placed by
// PacketOfPid, which counts packets of one PID from the middle on.
constexpr std::size_t kPacket = 188;

unsigned PidOf(const std::string& ts, std::size_t packet)
{
    // The PID has 13 bits: the low five of the second byte, then the whole third byte. Bytes 0x41
    // 0x00 give 0x100, as the mask drops the flag bits. The casts keep bytes from 0x80 up from
    // being sign-extended.
    return ((static_cast<unsigned char>(ts[packet * kPacket + 1]) & 0x1Fu) << 8) |
           static_cast<unsigned char>(ts[packet * kPacket + 2]);
}

// The index of the n-th packet of pid from the middle of the stream on.
std::size_t PacketOfPid(const std::string& ts, unsigned pid, std::size_t n = 0)
{
    // n counts down only at packets of pid, because && leaves n-- alone for the others.
    for (std::size_t i = ts.size() / kPacket / 2; i < ts.size() / kPacket; ++i)
        if (PidOf(ts, i) == pid && n-- == 0)
            return i;
    throw std::runtime_error("no such packet");
}

struct Damage {
    const char* name;
    std::function<std::string(std::string ts, unsigned videoPid)> apply;
    std::int64_t breaks, lost, syncLosses;
};

std::string Without(std::string ts, std::size_t packet, std::size_t count)
{
    return ts.erase(packet * kPacket, count * kPacket);
}

class TsContinuityCheck : public ::testing::TestWithParam<Damage> {
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        ASSERT_EQ(RunProgram({"gst-launch-1.0", "-q", "-e", "videotestsrc", "num-buffers=50", "!",
                              "video/x-raw,format=I420,width=160,height=120,framerate=25/1", "!", "openh264enc", "!",
                              "mpegtsmux", "!", "filesink", "location=" + (*dir / "a.ts")}),
                  0);
        stream = new std::string(ReadFile(*dir / "a.ts"));
    }
    static void TearDownTestSuite()
    {
        delete stream;
        delete dir;
    }
    static inline TempDir* dir = nullptr;
    static inline std::string* stream = nullptr;
};

TEST_KIND(TsContinuityCheck, system);
TEST_P(TsContinuityCheck, CountsWhatTheDamageLost)
{
    ASSERT_GT(stream->size(), 100 * kPacket);
    // H.264 from mpegtsmux: the most frequent PID.
    std::map<unsigned, int> count;
    for (std::size_t i = 0; i < stream->size() / kPacket; ++i)
        ++count[PidOf(*stream, i)];
    const unsigned video = std::max_element(count.begin(), count.end(),
                                            [](auto& a, auto& b) { return a.second < b.second; })->first;
    // apply takes its string by value, so the shared stream stays whole for the next case.
    const std::string damaged = GetParam().apply(*stream, video);
    WriteFile(*dir / "damaged.ts", damaged);
    const TsContinuity result = CheckTsContinuity(*dir / "damaged.ts");
    EXPECT_EQ(result.breaks, GetParam().breaks);
    EXPECT_EQ(result.lost, GetParam().lost);
    EXPECT_EQ(result.syncLosses, GetParam().syncLosses);
    EXPECT_GE(result.pids, 3);  // PAT, PMT, video
}

INSTANTIATE_TEST_SUITE_P(
    Damages, TsContinuityCheck,
    ::testing::Values(
        Damage{"Intact", [](std::string ts, unsigned) { return ts; }, 0, 0, 0},
        Damage{"OneVideoPacketLost",
               [](std::string ts, unsigned v) { return Without(ts, PacketOfPid(ts, v), 1); }, 1, 1, 0},
        Damage{"ThreeVideoPacketsLostApart",
               [](std::string ts, unsigned v) {
                   // Each cut shortens the stream, which moves its middle back by one packet at
                   // most over the two cuts. The spots stay far apart and count as three breaks.
                   ts = Without(ts, PacketOfPid(ts, v, 40), 1);
                   ts = Without(ts, PacketOfPid(ts, v, 20), 1);
                   return Without(ts, PacketOfPid(ts, v), 1);
               },
               3, 3, 0},
        Damage{"APacketRepeated",
               [](std::string ts, unsigned v) {
                   // A transport stream may send a packet twice with the same continuity counter,
                   // so an immediate repeat is no break.
                   const std::size_t i = PacketOfPid(ts, v);
                   return ts.insert(i * kPacket, ts.substr(i * kPacket, kPacket));
               },
               0, 0, 0},
        Damage{"CutMidPacket",
               [](std::string ts, unsigned v) {
                   // The tail of one video packet and the head of the next,
                   // also video, are gone: the second is lost, out of step.
                   std::size_t i = PacketOfPid(ts, v);
                   while (PidOf(ts, i) != v || PidOf(ts, i + 1) != v)
                       ++i;
                   // Takes bytes 100 to 199 of the pair: 88 from the first packet and 12 from the
                   // second. The next whole packet then starts 276 bytes after the first, not 376.
                   return ts.erase(i * kPacket + 100, 100);
               },
               1, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
