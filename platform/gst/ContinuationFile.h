// Where a recording goes on after its source failed: MPEG-TS can be
// appended to, since a reader resynchronises on the next packet; any other
// container is complete once finished and goes on in a file beside it,
// under a name that no file had: a file of the user's is never written over.
#pragma once

#include <optional>
#include <string>

// "dir/name-2.ext" for ("dir/name.ext", 2): the number goes before the last
// extension of the file's own name, or at the end when it has none.
std::string ContinuationName(const std::string& first, int number);

// Makes the first continuation file from number `from` on whose name is
// free, empty, created exclusively (so that no other writer, nor a second
// server, can have it too), and gives its name; none, with the system's
// reason in error, when it cannot be made (a directory gone, no space, or
// no free name among the next thousand).
std::optional<std::string> ReserveContinuation(const std::string& first, int from, std::string& error);

// The file starts with MPEG-TS packets: the sync byte at every 188 bytes of
// its first packets.
bool HoldsMpegTs(const std::string& path);
