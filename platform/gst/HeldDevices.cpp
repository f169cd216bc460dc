/*
 * Keeps one process-wide tally of devices under a mutex and ties its entries to a pipeline's life
 * through GObject qdata. HoldDevicesUntilFreed adds the devices and attaches the hold; GObject
 * calls Release when the pipeline is finalized, which takes them out again.
 */
#include "platform/gst/HeldDevices.h"

#include "platform/gst/BinWalk.h"
#include "platform/gst/ElementProperties.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

namespace {

struct THeld {
    std::mutex mutex;
    // A multiset, since two pipelines can hold the same device: it stays held until both are
    // freed.
    std::multiset<std::string> devices;
    int pipelines = 0;
};

THeld& Held()
{
    static THeld held;
    return held;
}

// Lives as long as the pipeline that holds its devices.
struct THold {
    std::vector<std::string> devices;
};

void Release(gpointer data)
{
    const std::unique_ptr<THold> hold(static_cast<THold*>(data));
    THeld& held = Held();
    const std::lock_guard lock(held.mutex);
    // Erasing by iterator drops one entry per device; erasing by key would also drop another
    // pipeline's hold.
    for (const std::string& device : hold->devices)
        if (const auto found = held.devices.find(device); found != held.devices.end())
            held.devices.erase(found);
    --held.pipelines;
}

GQuark HoldQuark()
{
    static const GQuark quark = g_quark_from_static_string("larkspan-held-devices");
    return quark;
}

}  // namespace

std::vector<std::string> SourceDevicesOf(GstElement* pipeline)
{
    std::vector<std::string> devices;
    for (const GstRef<GstElement>& source : SourceElementsOf(pipeline))
        if (std::string device = DeviceOf(source.get()); !device.empty())
            devices.push_back(std::move(device));
    return devices;
}

void HoldDevicesUntilFreed(GstElement* pipeline, std::vector<std::string> devices)
{
    // A second call for the same pipeline changes nothing: its first hold stays.
    if (!pipeline || devices.empty() || g_object_get_qdata(G_OBJECT(pipeline), HoldQuark()))
        return;
    auto hold = std::make_unique<THold>(THold{std::move(devices)});
    {
        THeld& held = Held();
        const std::lock_guard lock(held.mutex);
        // Entered before the hold is attached, so Release cannot run ahead of what it undoes.
        held.devices.insert(hold->devices.begin(), hold->devices.end());
        ++held.pipelines;
    }
    g_object_set_qdata_full(G_OBJECT(pipeline), HoldQuark(), hold.release(), Release);
}

bool DeviceHeld(const std::string& device)
{
    THeld& held = Held();
    const std::lock_guard lock(held.mutex);
    return held.devices.contains(device);
}

// A pipeline holding two devices counts once.
int PipelinesHoldingDevices()
{
    THeld& held = Held();
    const std::lock_guard lock(held.mutex);
    return held.pipelines;
}
