// SPDX-License-Identifier: GPL-2.0-or-later
// What the let-go pipelines still hold. A pipeline left to its helper (a
// call blocked in opening or reading a device, a FIFO, a connection) keeps
// its source until that call returns. The server drives one device: while
// any let-go pipeline is held, whatever its source (a file, a URI, a
// socket), a new run waits instead of stacking another blocked pipeline on
// it, so at most one blocked pipeline lives per server. (A pipeline let go
// before any of its sources was reached, its writer stuck in opening, is
// not held: it never opens the device.) Any thread.
#pragma once

#include <gst/gst.h>

#include <functional>
#include <list>
#include <string>
#include <vector>

// The devices of pipeline's sources (DeviceOf each source element that names
// one), inner bins included.
std::vector<std::string> SourceDevicesOf(GstElement* pipeline);

// Marks pipeline held until it is freed (its last reference goes, on
// whichever thread drops it), with the devices its sources name; `what`
// names what it holds in the log ("/GstPipeline:pipeline0/GstFileSrc:src
// ("/dev/dvb0")"). Once per pipeline.
void HoldDevicesUntilFreed(GstElement* pipeline, std::vector<std::string> devices, std::string what);

// An earlier, let-go pipeline still holds device.
bool DeviceHeld(const std::string& device);

// How many let-go pipelines are held.
int PipelinesHoldingDevices();

// What the oldest held pipeline holds, as HoldDevicesUntilFreed was told;
// empty when none is held.
std::string HeldDeviceText();

// A let-go pipeline blocked in opening a FIFO for reading waits for a writer
// that may come only for the next run; opening the write end for the moment
// it takes lets that open return at once, so the pipeline runs to NULL and
// is freed before the writer comes, and the writer meets only the run that
// waits for it. Does that for every FIFO a held pipeline names; nothing for
// other devices, or where no reader waits.
void ReleaseBlockedFifoOpens();

// Calls released (on the thread that frees the pipeline: it must only post
// or note) each time a held pipeline is freed, for as long as it lives.
class TDeviceReleaseWatch {
public:
    explicit TDeviceReleaseWatch(std::function<void()> released);
    ~TDeviceReleaseWatch();
    TDeviceReleaseWatch(const TDeviceReleaseWatch&) = delete;
    TDeviceReleaseWatch& operator=(const TDeviceReleaseWatch&) = delete;

private:
    std::list<std::function<void()>>::iterator entry_;
};
