// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/pipeline/HeldDevices.h"

#include "platform/gst/BinWalk.h"
#include "platform/gst/ElementProperties.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lives as long as the pipeline that is held.
struct THold {
    std::vector<std::string> devices;
    std::string what;
};

struct THeld {
    std::mutex mutex;
    // A multiset, since two held pipelines may name the same device: each release takes out one
    // entry, and the device counts as held until the last is gone.
    std::multiset<std::string> devices;
    // Borrowed pointers: each hold is owned by its pipeline's qdata, and Release takes it off this
    // list before freeing it.
    std::list<const THold*> holds;  // oldest first
    std::list<std::function<void()>> watches;
};

THeld& Held()
{
    static THeld held;
    return held;
}

void Release(gpointer data)
{
    // Takes back the ownership given up in HoldDevicesUntilFreed; the hold is freed on return,
    // after its pointer has left the list.
    const std::unique_ptr<THold> hold(static_cast<THold*>(data));
    std::list<std::function<void()>> watches;
    {
        THeld& held = Held();
        const std::lock_guard lock(held.mutex);
        // Erased by iterator, one entry per name: erasing by value would also drop the entries of
        // other pipelines that hold the same device.
        for (const std::string& device : hold->devices)
            if (const auto found = held.devices.find(device); found != held.devices.end())
                held.devices.erase(found);
        held.holds.remove(hold.get());
        watches = held.watches;
    }
    // Outside the lock: a watch posts to the main loop, whose thread may be
    // asking here meanwhile.
    for (const std::function<void()>& released : watches)
        released();
}

GQuark HoldQuark()
{
    static const GQuark quark = g_quark_from_static_string("larkspan-held-devices");
    return quark;
}

bool IsFifo(const std::string& path)
{
    struct stat status {};
    // stat follows symbolic links, so a link to a FIFO counts as one; a path that cannot be looked
    // up does not.
    return stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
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

void HoldDevicesUntilFreed(GstElement* pipeline, std::vector<std::string> devices, std::string what)
{
    // A second call for the same pipeline changes nothing: the first devices and text stay.
    if (!pipeline || g_object_get_qdata(G_OBJECT(pipeline), HoldQuark()))
        return;
    auto hold = std::make_unique<THold>(THold{std::move(devices), std::move(what)});
    {
        THeld& held = Held();
        const std::lock_guard lock(held.mutex);
        // Registered before the qdata is attached, so that Release, which GObject runs when the
        // pipeline is finalized, finds the entries it has to remove.
        held.devices.insert(hold->devices.begin(), hold->devices.end());
        held.holds.push_back(hold.get());
    }
    g_object_set_qdata_full(G_OBJECT(pipeline), HoldQuark(), hold.release(), Release);
}

bool DeviceHeld(const std::string& device)
{
    THeld& held = Held();
    const std::lock_guard lock(held.mutex);
    return held.devices.contains(device);
}

int PipelinesHoldingDevices()
{
    THeld& held = Held();
    const std::lock_guard lock(held.mutex);
    // Counts pipelines, not devices: one held with an empty device list counts too.
    return static_cast<int>(held.holds.size());
}

std::string HeldDeviceText()
{
    THeld& held = Held();
    const std::lock_guard lock(held.mutex);
    return held.holds.empty() ? std::string() : held.holds.front()->what;
}

void ReleaseBlockedFifoOpens()
{
    // Copied so that the file system calls below run without the lock; the set also merges a
    // device held twice, so each FIFO is opened once.
    std::set<std::string> devices;
    {
        THeld& held = Held();
        const std::lock_guard lock(held.mutex);
        devices.insert(held.devices.begin(), held.devices.end());
    }
    for (const std::string& device : devices) {
        if (!IsFifo(device))
            continue;
        // Without a reader this fails (ENXIO) and nothing happens; with one
        // it succeeds at once, and the reader's open returns. Closed at once:
        // the reader then reads the end of the stream, never data.
        const int end = open(device.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (end >= 0)
            close(end);
    }
}

TDeviceReleaseWatch::TDeviceReleaseWatch(std::function<void()> released)
{
    THeld& held = Held();
    const std::lock_guard lock(held.mutex);
    // List iterators stay valid while other watches come and go, so the destructor can erase
    // exactly this entry.
    entry_ = held.watches.insert(held.watches.end(), std::move(released));
}

TDeviceReleaseWatch::~TDeviceReleaseWatch()
{
    THeld& held = Held();
    const std::lock_guard lock(held.mutex);
    held.watches.erase(entry_);
}
