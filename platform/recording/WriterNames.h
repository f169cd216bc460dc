// SPDX-License-Identifier: GPL-2.0-or-later
// The one rule by which a recording's file name becomes a file writer's
// "location", on the first run, every retry and every rebuild:
//
// | writer                         | location          | files written                      |
// |--------------------------------|-------------------|------------------------------------|
// | filesink and other one-file    | the name          | the name                           |
// | splitmuxsink                   | name as a pattern | name, name.1, name.2, ... (through |
// |                                |                   | its "format-location" handler)     |
// | hlssink2                       | pattern + ".%u"   | name.0, name.1, ...                |
// | multifilesink, hlssink         | name as a pattern | the name                           |
//
// A pattern stands for the name byte for byte (every '%' doubled). The name
// is kept on the element, so the log and the size queries read it back as
// it was given, never the pattern. A recording goes on after its source
// failed either at the end of the same file (MPEG-TS, a writer that appends,
// one file) or under a continuation name (platform/recording/ContinuationFile.h)
// that the same rule turns into fresh fragments: name-2.ext, name-2.ext.1,
// ... none of which existed before. hlssink2's playlist goes on likewise in
// a playlist of its own (list-2.m3u8). Main thread only.
#pragma once

#include "platform/recording/ContinuationFile.h"

#include <gst/gst.h>

#include <optional>
#include <string>

// Points writer at file (at NULL only: a writer holds its file from READY
// on); false when it would not take it.
bool NameWriter(GstElement* writer, const std::string& file);

// The file the writer was named after, byte for byte; for a writer nobody
// named, its location (read back from its pattern for the writers above).
std::string WriterFile(GstElement* writer);

// The file the writer opens first: the name, or hlssink2's "name.0".
std::string FirstFileOf(GstElement* writer);

// The writer splits a recording into fragments named after its file.
bool WritesFragments(GstElement* writer);

// A successor built from the same description takes what from was named
// after (a rebuild); its count is carried on by the caller.
void CarryWriterName(GstElement* from, GstElement* to);

// The recording can go on at the end of the writer's file: one file, a
// writer that appends, MPEG-TS in it.
bool CanAppendTo(GstElement* writer);
// Its next run appends to the file instead of truncating it.
void AppendOnNextRun(GstElement* writer);

// Reserves where the recording of `first` goes on in writer, the number
// `from` or the next free one, fitted to the file system's longest name.
std::optional<TReservedContinuation> ReserveContinuationOf(GstElement* writer, const std::string& first, int from,
                                                           std::string& error);
// Names writer after a reserved continuation (and, for hlssink2, gives
// its playlist the continuation's number); false as NameWriter.
bool ContinueWriter(GstElement* writer, const TReservedContinuation& continuation);
