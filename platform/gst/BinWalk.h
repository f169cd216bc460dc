// SPDX-License-Identifier: GPL-2.0-or-later
// Walks over a bin's elements. A bin may change while it is walked (a
// demuxer adds a branch); each walk then starts over, so the list it gives is
// one that the bin held at some moment.
#pragma once

#include "platform/gst/GstRef.h"

#include <vector>

// The bin's own children, newest first as the bin keeps them.
std::vector<GstRef<GstElement>> ChildrenOf(GstBin* bin);

// Every element inside the bin at any depth, bins included, each bin before
// what it holds.
std::vector<GstRef<GstElement>> AllElementsOf(GstBin* bin);

// Every element inside the bin at any depth that is not a bin itself: the
// elements that hold pads, threads and files.
std::vector<GstRef<GstElement>> LeafElementsOf(GstBin* bin);

// The leaf elements of pipeline that are sources (inner bins included); none
// for an element that is no bin.
std::vector<GstRef<GstElement>> SourceElementsOf(GstElement* pipeline);

// The element's path in its pipeline, as GStreamer's own tools print it
// ("/GstPipeline:pipeline0/GstFileSink:dump").
std::string ElementPath(GstElement* element);

// The elements of pipeline in the order in which they stand in its
// description, left to right. A bin that the description itself made
// ("( ... )", a plain bin) is listed and then walked; an element that is a
// bin by its own nature (splitmuxsink, decodebin) is listed alone, since its
// insides are its own.
std::vector<GstRef<GstElement>> ElementsInDescriptionOrder(GstBin* pipeline);
