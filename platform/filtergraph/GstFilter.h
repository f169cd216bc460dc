// SPDX-License-Identifier: GPL-2.0-or-later
// A pipeline element seen as a filter of the graph. Every element is an
// IBaseFilter; a file writer also answers IFileSinkFilter (its file name is
// the element's location) and IDumpByteCount (the bytes it has written).
//
// A filter stands for a place in the graph's description, not for one
// element: each run of the graph builds its pipeline anew and rebinds the
// place to the new element there, so a filter that the recorder keeps
// across runs always reaches the pipeline that runs.
#pragma once

#include "platform/com/DirectShow.h"
#include "platform/recording/ElementPlace.h"

#include <memory>

ComPtr<IBaseFilter> MakeFilter(std::shared_ptr<TElementPlace> place);
