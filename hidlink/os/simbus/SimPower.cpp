// A device's power on the simulated bus: plugging and pulling it, with the
// notices and the reads that end with it, and the input reports it sends
// while plugged, through its link or from a test.
#include "SimBusImpl.h"

#include <algorithm>

namespace kvxsim
{

SimDevice::~SimDevice()
{
    if (peer != nullptr)
        peer->detach();
}

void DeviceLink::sendInputReport (const uint8_t* report, size_t length)
{
    if (report == nullptr)
        return;

    std::lock_guard<std::mutex> guard (bus.lock);

    if (auto* device = bus.findDevice (id))
        bus.deliverInputLocked (*device, report, length);
}

void DeviceLink::unplugSelf()
{
    std::lock_guard<std::mutex> guard (bus.lock);

    if (auto* device = bus.findDevice (id))
        bus.unplugLocked (*device);
}

void DeviceLink::restartWithRevision (uint16_t revision)
{
    std::lock_guard<std::mutex> guard (bus.lock);

    if (auto* device = bus.findDevice (id))
    {
        bus.unplugLocked (*device);
        // A real controller stays away while it reboots; the host sees the
        // removal before the new arrival.
        bus.scheduleReplugLocked (id, revision);
    }
}

//==============================================================================
SimDevice* SimBus::Impl::findDevice (int id) const
{
    const auto found = devices.find (id);
    return found != devices.end() ? found->second.get() : nullptr;
}

bool SimBus::Impl::isLive (const hidos::DeviceFile* file, SimDevice** device) const
{
    if (file == nullptr || files.count (const_cast<hidos::DeviceFile*> (file)) == 0)
        return false;

    auto* owner = findDevice (file->deviceId);

    if (owner == nullptr || ! owner->plugged || owner->generation != file->generation)
        return false;

    if (device != nullptr)
        *device = owner;

    return true;
}

void SimBus::Impl::plugLocked (SimDevice& device)
{
    if (device.plugged)
        return;

    device.plugged = true;
    ++device.generation;

    if (device.peer != nullptr)
        device.peer->powerChanged (true);

    // What the system sends for one USB device: node-change broadcasts around
    // the arrival of its USB device interface.
    postToBroadcastWindows (hidos::DBT_DEVNODES_CHANGED);
    postToRegistrations (hidos::DBT_DEVICEARRIVAL, broadcastRecordFor (BroadcastRecord::usbInterface));
    postToBroadcastWindows (hidos::DBT_DEVNODES_CHANGED);
}

void SimBus::Impl::unplugLocked (SimDevice& device)
{
    if (! device.plugged)
        return;

    device.plugged = false;
    device.unplugStamp = ++unplugs;

    // An unplugged device keeps its peer (its images, its revision) but no thread.
    if (device.peer != nullptr)
        device.peer->powerChanged (false);

    for (auto* file : files)
    {
        if (file->deviceId != device.id)
            continue;

        file->queued.clear();

        if (file->pendingOperation != nullptr)
            completeRead (*file, nullptr);
    }

    postToRegistrations (hidos::DBT_DEVICEREMOVECOMPLETE, broadcastRecordFor (BroadcastRecord::usbInterface));
    postToBroadcastWindows (hidos::DBT_DEVNODES_CHANGED);
    postToBroadcastWindows (hidos::DBT_DEVNODES_CHANGED);
}

void SimBus::Impl::completeRead (hidos::DeviceFile& file, const std::vector<uint8_t>* report)
{
    // A failed read leaves the buffer as it was.
    if (report != nullptr)
        std::copy_n (report->begin(), std::min<size_t> (report->size(), file.pendingLength), file.pendingBuffer);

    auto* operation = file.pendingOperation;
    file.pendingOperation = nullptr;
    file.pendingBuffer = nullptr;
    file.pendingLength = 0;
    operation->event.set();
}

void SimBus::Impl::deliverInputLocked (SimDevice& device, const uint8_t* report, size_t length)
{
    if (! device.plugged)
        return;

    // Every read returns a whole input report: padded or cut to its length.
    std::vector<uint8_t> whole (device.config.inputReportLength, 0);
    std::copy_n (report, std::min<size_t> (length, whole.size()), whole.begin());

    for (auto* file : files)
    {
        // The controller answers on its first interface; the others stay silent.
        if (file->deviceId != device.id || file->generation != device.generation
            || file->interfaceNumber != 0 || ! file->options.read)
            continue;

        if (file->pendingOperation != nullptr)
        {
            completeRead (*file, &whole);
            continue;
        }

        if (file->queued.size() >= INPUT_QUEUE_LIMIT)
            file->queued.pop_front();

        file->queued.push_back (whole);
    }
}

} // namespace kvxsim
