// SPDX-License-Identifier: GPL-2.0-or-later
// The graph engine's entry points: starting it for the process, making filter
// graphs, and where their pipelines' reports go.
#pragma once

#include "platform/com/DirectShow.h"

#include <functional>
#include <string>

// CLSID_FilterGraph only: a new graph holding an empty pipeline.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv);

// The graph engine for the process: called once by the program entry before
// any graph exists, and once after the last one is gone.
void CoInitialize();
void CoUninitialize();

// Graphs report what their pipelines post while loaded through PlatformLog
// (platform/log/PlatformLog.h): errors always, with GStreamer's text and the
// element's path, warnings only while PlatformLog::WarningsWanted().
