// SPDX-License-Identifier: GPL-2.0-or-later
// How far into its file a file writer has written. A position query tells
// where the writer stands now; a muxer that goes back to finish its header
// at the end (Matroska, MP4) leaves the writer standing near the start of a
// long file. This tracker follows the data on the writer's sink pad as the
// writer does (a byte segment moves it, a buffer advances it) and keeps the
// highest point reached, which is the file's length.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <optional>

// Starts tracking on a file writer's sink pad; does nothing when it already is.
void TrackWrittenExtent(GstPad* sinkPad);
// The highest byte offset written since the stream began; none when the pad
// is not tracked.
std::optional<std::int64_t> WrittenExtent(GstPad* sinkPad);
// Gives to's tracker what from's has counted (a successor element).
void CopyWrittenExtent(GstPad* from, GstPad* to);
// Forgets the old file (a new name was set).
void ResetWrittenExtent(GstPad* sinkPad);
// The writer failed to write (a full disk): the last buffer counted may not
// be in the file, so only the file itself can tell. Until the next stream or
// reset.
void MarkWriteFailed(GstPad* sinkPad);
bool WriteFailed(GstPad* sinkPad);
