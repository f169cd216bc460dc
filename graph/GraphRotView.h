// SPDX-License-Identifier: GPL-2.0-or-later
// A filter graph as a viewer of the running object table sees it: GStreamer's
// drawing of its pipeline. The view holds a reference to the graph.
#pragma once

#include "platform/rot/RunningObjectTable.h"

ComPtr<IRotView> MakeGraphRotView(IUnknown* graph);
