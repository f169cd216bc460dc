// SPDX-License-Identifier: GPL-2.0-or-later
// Counts what a transport-stream file lost on its way in: every TS packet
// carries a 4-bit continuity counter per PID that goes up by one with each
// packet that has payload, so a packet (or a datagram of packets) that never
// arrived shows as a counter that skips. Null packets (PID 0x1FFF) carry no
// count and are passed over; a packet that flags a discontinuity starts its
// PID's count afresh; a repeated counter is the one repeat the format allows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace larkspan::test {

// Where a counter skipped: the byte offset of the packet that showed it.
struct TsBreak {
    std::int64_t offset = 0;
    unsigned pid = 0;
};

struct TsContinuity {
    std::int64_t packets = 0;      // whole 188-byte packets read
    std::int64_t breaks = 0;       // counters that skipped
    std::int64_t lost = 0;         // packets the skips account for (each at least 1, at most 15)
    std::int64_t syncLosses = 0;   // places where the 0x47 sync byte was not where it belonged
    std::int64_t pids = 0;         // PIDs seen, null packets not counted
    std::vector<TsBreak> breakList;  // each break, in file order
};

// Reads the file; a file that cannot be read counts nothing.
TsContinuity CheckTsContinuity(const std::string& path);

}  // namespace larkspan::test
