// SPDX-License-Identifier: GPL-2.0-or-later
// Where a recording goes on after its source failed: MPEG-TS can be
// appended to, since a reader resynchronises on the next packet; any other
// container is complete once finished and goes on in a file beside it,
// under a name that no file had: a file of the user's is never written over.
#pragma once

#include "platform/os/UniqueFd.h"

#include <cstddef>
#include <optional>
#include <string>

// "dir/name-2.ext" for ("dir/name.ext", 2): the number goes before the last
// extension of the file's own name, or at the end when it has none.
std::string ContinuationName(const std::string& first, int number);

// ContinuationName whose own name (the part after the last '/') leaves
// `room` bytes free within `nameMax`: the part before the extension is cut
// at a character's start (UTF-8) when the number would not fit otherwise.
struct TFittedName {
    std::string name;
    bool shortened = false;
};
TFittedName FittedContinuationName(const std::string& first, int number, std::size_t nameMax, std::size_t room);

// The longest file name (bytes) the directory of path takes.
std::size_t NameMaxBeside(const std::string& path);

// Makes the first continuation file from number `from` on whose name is
// free, empty, created exclusively (so that no other writer, nor a second
// server, can have it too), and gives its name; none, with the system's
// reason in error, when it cannot be made (a directory gone, no space, or
// no free name among the next thousand).
std::optional<std::string> ReserveContinuation(const std::string& first, int from, std::string& error);

// What a writer needs of its continuation's name.
struct TContinuationShape {
    // Bytes the writer adds to the name for its fragments (".4294967295").
    std::size_t room = 0;
    // The file the writer opens first, given the continuation's name.
    std::string (*firstFile)(const std::string& name) = nullptr;
    // Other names that must be free with it (its fragments' names): given
    // the continuation's name, whether a directory entry's own name is one.
    bool (*isCompanion)(const std::string& name, const std::string& entry) = nullptr;
};

// A continuation held by this server: while `held` is open (it carries a
// lock), no other server takes the file, even while it is still empty.
struct TReservedContinuation {
    std::string name;        // what the writer is named after
    int number = 0;          // its number after the first file
    std::string firstFile;   // the file made for it
    bool shortened = false;  // the name was cut to fit the file system
    bool reused = false;     // an empty continuation left by a server that died
    UniqueFd held;
};

// ReserveContinuation for a writer of that shape. A file under the name that
// is empty, marked as a continuation of `first` and held by no live server
// (a server killed before the source came back left it) is taken again
// rather than left beside the next one.
std::optional<TReservedContinuation> ReserveContinuationFor(const std::string& first, int from,
                                                            const TContinuationShape& shape, std::string& error);

// The file starts with MPEG-TS packets: the sync byte at every 188 bytes of
// its first packets.
bool HoldsMpegTs(const std::string& path);
