// Where a recording goes on after its source failed: MPEG-TS can be
// appended to, since a reader resynchronises on the next packet; any other
// container is complete once finished and goes on in a file beside it.
#pragma once

#include <cstdint>
#include <string>

// "dir/name-2.ext" for ("dir/name.ext", 2): the number goes before the last
// extension of the file's own name, or at the end when it has none.
std::string ContinuationName(const std::string& first, int number);

// The file's size; -1 when it does not exist.
std::int64_t SizeOnDisk(const std::string& path);

// The file starts with MPEG-TS packets: the sync byte at every 188 bytes of
// its first packets.
bool HoldsMpegTs(const std::string& path);
