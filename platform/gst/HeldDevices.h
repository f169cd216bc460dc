// The devices and files that the sources of let-go pipelines still hold. A
// pipeline left to its helper (a call blocked in opening or reading a
// device or FIFO) keeps its device until that call returns; a new run on the
// same device would only stack another blocked pipeline on it, so it waits
// until the device is free. Any thread.
#pragma once

#include <gst/gst.h>

#include <string>
#include <vector>

// The devices of pipeline's sources (DeviceOf each source element that names
// one), inner bins included.
std::vector<std::string> SourceDevicesOf(GstElement* pipeline);

// Marks devices held until pipeline is freed (its last reference goes, on
// whichever thread drops it).
void HoldDevicesUntilFreed(GstElement* pipeline, std::vector<std::string> devices);

// An earlier, let-go pipeline still holds device.
bool DeviceHeld(const std::string& device);

// How many let-go pipelines still hold a device.
int PipelinesHoldingDevices();
