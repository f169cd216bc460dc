// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/TsContinuity.h"

#include <array>
#include <fstream>
#include <iterator>
#include <vector>

namespace larkspan::test {

namespace {
// Loads the whole file and walks it packet by packet, remembering the last counter of each PID to
// spot skips. Where a sync byte is missing, it searches for the packet grid again before it goes
// on counting.
constexpr std::size_t kPacket = 188;
constexpr std::uint8_t kSync = 0x47;
constexpr unsigned kNullPid = 0x1FFF;
}  // namespace

TsContinuity CheckTsContinuity(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), {});
    TsContinuity result;
    // A PID has 13 bits, so 8192 slots hold every possible value.
    std::array<int, 8192> last;  // -1: no payload seen yet
    last.fill(-1);
    std::array<bool, 8192> seen{};
    std::size_t at = 0;
    while (at + kPacket <= data.size()) {
        if (data[at] != kSync) {
            ++result.syncLosses;
            // Back in step where two sync bytes stand a packet apart.
            ++at;
            while (at + kPacket < data.size() && !(data[at] == kSync && data[at + kPacket] == kSync))
                ++at;
            continue;
        }
        const std::uint8_t* p = &data[at];
        at += kPacket;
        ++result.packets;
        const unsigned pid = ((p[1] & 0x1Fu) << 8) | p[2];
        if (pid == kNullPid)
            continue;
        const unsigned control = (p[3] >> 4) & 3u;
        const int counter = p[3] & 0x0F;
        const bool hasPayload = control & 1u;
        // The flags in p[5] exist only when there is an adaptation field (control bit 1) and its
        // length p[4] is not 0.
        const bool discontinuity = (control & 2u) && p[4] > 0 && (p[5] & 0x80);
        if (!seen[pid]) {
            seen[pid] = true;
            ++result.pids;
        }
        if (!hasPayload)
            continue;  // the counter does not move without payload
        if (last[pid] >= 0 && !discontinuity && counter != last[pid]) {
            // Modulo 16 covers the wrap: last 14 and now 1 give (1 - 14 - 1 + 16) % 16 = 2, the
            // missing 15 and 0. Exactly 16 packets lost in a row give 0 and go unseen.
            const int skipped = (counter - last[pid] - 1 + 16) % 16;
            if (skipped != 0) {
                ++result.breaks;
                result.lost += skipped;
                // at has already moved past this packet, hence the step back.
                result.breakList.push_back({static_cast<std::int64_t>(at - kPacket), pid});
            }
        }
        last[pid] = counter;
    }
    return result;
}

}  // namespace larkspan::test
