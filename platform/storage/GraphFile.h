// SPDX-License-Identifier: GPL-2.0-or-later
// The graph file: a compound file whose stream "ActiveMovieGraph" holds the
// graph's description (a gst-launch line in UTF-8). The one way to read and
// write it, for the server, larkspan-graph, the filter graph and the fuzzer.
#pragma once

#include "platform/com/DirectShow.h"

#include <cstddef>
#include <string>

inline constexpr char16_t kGraphStreamName[] = u"ActiveMovieGraph";

// The longest name a graph file may have, in UTF-16 units.
inline constexpr std::size_t kMaxGraphFileNameUnits = 1024;

// A description is a line or a few; more than this is not a graph file.
inline constexpr std::size_t kMaxDescriptionBytes = 1 << 20;

// An open graph file: its storage stays open while its stream is read.
struct TGraphFile {
    ComPtr<IStorage> storage;
    ComPtr<IStream> stream;
};

// Opens the graph file `name` (UTF-8) and its graph stream, read-only.
// E_FAIL when it is no compound file, and for a name that is no UTF-8 text
// or longer than kMaxGraphFileNameUnits (such a name names no file); otherwise
// the compound-file layer's code.
HRESULT OpenGraphFile(const std::string& name, TGraphFile& file);

// Reads a graph stream to its end into description; fails, with a text that
// says so, once it holds more than kMaxDescriptionBytes.
HRESULT ReadGraphDescription(IStream* stream, std::string& description);

// Writes path as a graph file holding description, whole or not at all.
HRESULT WriteGraphFile(const std::string& path, const std::string& description);
