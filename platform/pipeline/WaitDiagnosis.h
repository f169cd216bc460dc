// SPDX-License-Identifier: GPL-2.0-or-later
// What a pipeline is still waiting for when a bound has passed, in words for
// a log line; every element is named by its path in the pipeline.
#pragma once

#include <gst/gst.h>

#include <string>

// The element whose change of state has not returned, with its file when it
// has one: a source still opening its device ("/GstPipeline:pipeline0/
// GstFileSrc:filesrc0 ("/dev/dvb0") is still opening"), whatever element's
// change waits for it; else "/GstPipeline:pipeline0/GstFileSink:dump
// ("/tmp/fifo") is still changing from READY to PAUSED"; else a bin that
// names a URI and whose change makes its own source ("/GstPipeline:pipeline0/
// GstURISourceBin:urisourcebin0 ("file:///tmp/fifo") is still changing from
// READY to PAUSED"); or "... is still held in PLAYING" when another call
// holds it. The pipeline itself when no element can be told.
// The file, device or URI the element reads or writes, as ` ("PATH")`; empty
// when it names none.
std::string DeviceText(GstElement* element);

std::string StuckStateChange(GstElement* pipeline);

// "Could not DOING the pipeline within BOUND: <StuckStateChange>; the
// pipeline is let go": the one line for a change that outlasted its bound.
std::string LetGoText(const std::string& doing, const std::string& bound, GstElement* pipeline);

// The sinks that have not had end-of-stream, by path, separated by ", ";
// empty when every sink has had it.
std::string SinksWithoutEndOfStream(GstElement* pipeline);
