// The simulated bus: topology (devices, ports, plugs), faults, the notices a
// plug or a pull posts, and the control operations. The device services that
// the library calls are in SimDeviceFiles.cpp and SimSystemServices.cpp.
#include "SimBusImpl.h"
#include "SimImageFiles.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace kvxsim
{

namespace
{

// {4D1E55B2-F16F-11CF-88CB-001111000030}, the HID interface class.
constexpr hidos::Guid hidClassGuid = { 0x4D1E55B2, 0xF16F, 0x11CF, { 0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30 } };

// Records posted with notices live for the whole process, as the messages that
// point at them may be dispatched at any later time.
const hidos::DeviceBroadcastInterface usbInterfaceRecord = {
    { sizeof (hidos::DeviceBroadcastInterface), hidos::DBT_DEVTYP_DEVICEINTERFACE, 0 }, hidos::GUID_DEVINTERFACE_USB_DEVICE, { 0 }
};
const hidos::DeviceBroadcastInterface hidInterfaceRecord = {
    { sizeof (hidos::DeviceBroadcastInterface), hidos::DBT_DEVTYP_DEVICEINTERFACE, 0 }, hidClassGuid, { 0 }
};
const hidos::DeviceBroadcastHeader volumeRecord = { sizeof (hidos::DeviceBroadcastHeader), hidos::DBT_DEVTYP_VOLUME, 0 };

// Instance ids of the system's form; the number depends on the port only, so
// a device plugged into the same port comes back under the same path.
constexpr uint32_t INSTANCE_ID_BASE = 0x1A2B3C4D;
constexpr uint32_t INSTANCE_ID_PORT_STEP = 0x00010101;

bool parseFaultCount (const std::string& argument, bool& always, int& count)
{
    if (argument.empty() || argument == "always" || argument == "on")
    {
        always = true;
        return true;
    }

    if (argument == "off")
    {
        always = false;
        count = 0;
        return true;
    }

    if (argument == "once")
    {
        always = false;
        count = 1;
        return true;
    }

    char* end = nullptr;
    const long parsed = std::strtol (argument.c_str(), &end, 10);

    if (end == argument.c_str() || *end != 0 || parsed < 0 || parsed > 1000000)
        return false;

    always = false;
    count = static_cast<int> (parsed);
    return true;
}

bool isBusDeviceFault (const std::string& kind)
{
    static const char* const kinds[] = { "enum", "detail", "open", "open_read", "open_write",
                                         "caps", "read", "short_write", "vanish_on_read" };
    return std::any_of (std::begin (kinds), std::end (kinds), [&] (const char* k) { return kind == k; });
}

bool isBusFault (const std::string& kind)
{
    static const char* const kinds[] = { "interface_set", "hid_module", "instance_lock", "register", "event" };
    return std::any_of (std::begin (kinds), std::end (kinds), [&] (const char* k) { return kind == k; });
}

std::string hex4 (uint16_t value, bool upper)
{
    char text[8];
    std::snprintf (text, sizeof (text), upper ? "%04X" : "%04x", static_cast<unsigned> (value));
    return text;
}

} // namespace

const void* broadcastRecordFor (BroadcastRecord record)
{
    switch (record)
    {
        case BroadcastRecord::usbInterface: return &usbInterfaceRecord;
        case BroadcastRecord::hidInterface: return &hidInterfaceRecord;
        case BroadcastRecord::volume: return &volumeRecord;
        case BroadcastRecord::none: break;
    }

    return nullptr;
}

//==============================================================================
bool FaultSet::set (const std::string& kind, const std::string& argument)
{
    Fault fault;

    if (! parseFaultCount (argument, fault.always, fault.remaining))
        return false;

    if (! fault.always && fault.remaining == 0)
        faults.erase (kind);
    else
        faults[kind] = fault;

    return true;
}

bool FaultSet::consume (const std::string& kind)
{
    const auto found = faults.find (kind);

    if (found == faults.end())
        return false;

    if (! found->second.always && --found->second.remaining <= 0)
        faults.erase (found);

    return true;
}

//==============================================================================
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

std::string SimBus::Impl::pathOf (const SimDevice& device, int interfaceNumber) const
{
    char text[160];
    const uint32_t instanceId = INSTANCE_ID_BASE + static_cast<uint32_t> (device.port) * INSTANCE_ID_PORT_STEP;
    std::snprintf (text, sizeof (text), "\\\\?\\hid#vid_%s&pid_%s&mi_%02d#7&%08x&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                   hex4 (device.config.vendorId, false).c_str(), hex4 (device.config.productId, false).c_str(),
                   interfaceNumber, static_cast<unsigned> (instanceId));
    return text;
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
    postToRegistrations (hidos::DBT_DEVICEARRIVAL, &usbInterfaceRecord);
    postToBroadcastWindows (hidos::DBT_DEVNODES_CHANGED);
}

void SimBus::Impl::unplugLocked (SimDevice& device)
{
    if (! device.plugged)
        return;

    device.plugged = false;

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

    postToRegistrations (hidos::DBT_DEVICEREMOVECOMPLETE, &usbInterfaceRecord);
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

void SimBus::Impl::postToBroadcastWindows (uint32_t event)
{
    // A window that no longer exists drops out of the broadcasts.
    broadcastWindows.erase (std::remove_if (broadcastWindows.begin(), broadcastWindows.end(),
                                            [event] (WindowHandle window) { return ! platformPostMessage (window, PLATFORM_WM_DEVICECHANGE, event, 0); }),
                            broadcastWindows.end());
}

void SimBus::Impl::postToRegistrations (uint32_t event, const void* record)
{
    for (auto* registration : registrations)
        platformPostMessage (registration->window, PLATFORM_WM_DEVICECHANGE, event, reinterpret_cast<intptr_t> (record));
}

void SimBus::Impl::scheduleReplugLocked (int deviceId, uint16_t revision)
{
    scheduledReplugs.push_back ({ std::chrono::steady_clock::now() + std::chrono::milliseconds (restartDelayMs),
                                  enumerations, deviceId, revision });

    // While the bus shuts down the entry waits; the reset that follows drops it.
    if (! schedulerRunning && ! schedulerStopping)
    {
        schedulerRunning = true;
        // Runs until the bus shuts down (see SimBus::shutDown).
        scheduler = std::thread ([this] {
            std::unique_lock<std::mutex> guard (lock);
            runScheduler (guard);
        });
    }

    scheduleChanged.notify_all();
}

void SimBus::Impl::noteEnumerationLocked()
{
    ++enumerations;

    if (! scheduledReplugs.empty())
        scheduleChanged.notify_all();
}

bool SimBus::Impl::replugIsDue (const ScheduledReplug& replug, std::chrono::steady_clock::time_point now) const
{
    if (now < replug.due)
        return false;

    const bool nobodyWatches = broadcastWindows.empty();
    return nobodyWatches || enumerations > replug.enumerationsAtRemoval || now >= replug.due + HOST_LOOK_LIMIT;
}

void SimBus::Impl::runScheduler (std::unique_lock<std::mutex>& guard)
{
    while (! schedulerStopping)
    {
        const auto now = std::chrono::steady_clock::now();
        const auto due = std::find_if (scheduledReplugs.begin(), scheduledReplugs.end(),
                                       [&] (const ScheduledReplug& replug) { return replugIsDue (replug, now); });

        if (due == scheduledReplugs.end())
        {
            if (scheduledReplugs.empty())
            {
                scheduleChanged.wait (guard);
            }
            else
            {
                // Woken by an enumeration, a new entry, or the next time limit.
                auto next = scheduledReplugs.front().due + HOST_LOOK_LIMIT;

                for (const auto& replug : scheduledReplugs)
                    next = std::min (next, replug.due > now ? replug.due : replug.due + HOST_LOOK_LIMIT);

                scheduleChanged.wait_until (guard, next);
            }

            continue;
        }

        const auto replug = *due;
        scheduledReplugs.erase (due);

        if (auto* device = findDevice (replug.deviceId))
        {
            device->config.revision = replug.revision;
            plugLocked (*device);
        }
    }

    schedulerRunning = false;
}

//==============================================================================
SimBus::SimBus() : state (std::make_unique<Impl>())
{
}

SimBus::~SimBus() = default;

namespace
{
// Never destroyed in a program: reader threads and the control server may
// still use it while the process exits. The simulated flavour's shared
// library releases it when it is unloaded.
std::mutex busCreationLock;
std::atomic<SimBus*> busInstance { nullptr };
} // namespace

SimBus& SimBus::instance()
{
    if (SimBus* const existing = busInstance.load (std::memory_order_acquire))
        return *existing;

    std::lock_guard<std::mutex> guard (busCreationLock);

    if (SimBus* const existing = busInstance.load (std::memory_order_relaxed))
        return *existing;

    auto* created = new SimBus();

#if KVX_HAVE_SIM_DEVICES && KVX_SIM_SELF_CONFIGURE
    if (const char* deviceList = std::getenv ("KVX_SIM_DEVICES"))
    {
        std::vector<DeviceDescription> descriptions;
        std::string reason;

        if (parseDeviceList (deviceList, descriptions, reason))
            for (const auto& description : descriptions)
                created->plugDevice (description);
        else if (! reason.empty())
            // Nothing else would tell why the bus came up without the devices asked for.
            std::fprintf (stderr, "KVX_SIM_DEVICES: no device plugged: %s\n", reason.c_str());
    }

    // Null when another process serves the socket already; the bus runs without it.
    created->state->controlServer = startControlServer (*created, controlSocketPath());
#endif
    busInstance.store (created, std::memory_order_release);
    return *created;
}

void SimBus::releaseInstance()
{
    SimBus* const released = busInstance.exchange (nullptr);

    if (released == nullptr)
        return;

    released->shutDown();
    delete released;
}

int SimBus::plug (const SimDeviceConfig& config)
{
    std::shared_ptr<SimDevice> device;

    {
        std::lock_guard<std::mutex> guard (state->lock);

        int port = config.port;

        if (port < 0)
        {
            port = 0;

            while (std::any_of (state->devices.begin(), state->devices.end(),
                                [port] (const auto& entry) { return entry.second->port == port; }))
                ++port;
        }

        device = std::make_shared<SimDevice>();
        device->id = state->nextDeviceId++;
        device->port = port;
        device->config = config;
        device->config.interfaceCount = std::max (config.interfaceCount, 1);
        device->config.port = port;
        device->link = std::make_unique<DeviceLink> (*state, device->id);
        state->devices[device->id] = device;
    }

    DeviceDescription description;
    description.productId = config.productId;
    description.revision = config.revision;
    description.options = config.options;

    // The peer is made without the lock: it may talk to its link at once.
    std::unique_ptr<SimPeer> peer;

    if (config.peerFactory)
        peer = config.peerFactory (description, *device->link);
#if KVX_HAVE_SIM_DEVICES
    else
        peer = makeSimPeer (description, *device->link);
#endif

    std::lock_guard<std::mutex> guard (state->lock);
    device->peer = std::move (peer);
    state->plugLocked (*device);
    return device->id;
}

bool SimBus::unplug (int id)
{
    std::shared_ptr<SimDevice> device;

    {
        std::lock_guard<std::mutex> guard (state->lock);
        const auto found = state->devices.find (id);

        if (found == state->devices.end() || ! found->second->plugged)
            return false;

        device = found->second;
        state->unplugLocked (*device);
    }

    // The peer's threads may be calling into the bus: joined without the lock.
    if (device->peer != nullptr)
        device->peer->awaitPowerOff();

    return true;
}

bool SimBus::replug (int id)
{
    std::lock_guard<std::mutex> guard (state->lock);
    auto* device = state->findDevice (id);

    if (device == nullptr || device->plugged)
        return false;

    state->plugLocked (*device);
    return true;
}

bool SimBus::replugWithRevision (int id, uint16_t revision)
{
    std::lock_guard<std::mutex> guard (state->lock);
    auto* device = state->findDevice (id);

    if (device == nullptr || device->plugged)
        return false;

    device->config.revision = revision;
    state->plugLocked (*device);
    return true;
}

void SimBus::reset()
{
    std::map<int, std::shared_ptr<SimDevice>> forgotten;

    {
        std::lock_guard<std::mutex> guard (state->lock);

        for (auto& entry : state->devices)
            state->unplugLocked (*entry.second);

        forgotten.swap (state->devices);
        state->scheduledReplugs.clear();
        state->busFaults.clear();
        state->restartDelayMs = 500;
    }

    // Peers are detached and destroyed without the lock; they may be calling in.
    forgotten.clear();
}

void SimBus::shutDown()
{
    std::unique_ptr<ControlServer> server;
    std::thread endedScheduler;

    {
        std::lock_guard<std::mutex> guard (state->lock);
        server = std::move (state->controlServer);
        state->schedulerStopping = true;
        endedScheduler = std::move (state->scheduler);
    }

    state->scheduleChanged.notify_all();

    if (endedScheduler.joinable())
        endedScheduler.join();

    // The server's thread may be in a bus operation: it finishes it first.
    server.reset();
    reset();

    std::lock_guard<std::mutex> guard (state->lock);
    state->schedulerStopping = false;
}

std::string SimBus::interfacePath (int id, int interfaceNumber) const
{
    std::lock_guard<std::mutex> guard (state->lock);
    const auto* device = state->findDevice (id);
    return device != nullptr ? state->pathOf (*device, interfaceNumber) : std::string();
}

bool SimBus::isPlugged (int id) const
{
    std::lock_guard<std::mutex> guard (state->lock);
    const auto* device = state->findDevice (id);
    return device != nullptr && device->plugged;
}

bool SimBus::sendInput (int id, const std::vector<uint8_t>& report)
{
    std::lock_guard<std::mutex> guard (state->lock);
    auto* device = state->findDevice (id);

    if (device == nullptr || ! device->plugged)
        return false;

    state->deliverInputLocked (*device, report.data(), report.size());
    return true;
}

std::vector<std::vector<uint8_t>> SimBus::writtenReports (int id) const
{
    std::lock_guard<std::mutex> guard (state->lock);
    const auto* device = state->findDevice (id);
    return device != nullptr ? device->written : std::vector<std::vector<uint8_t>>();
}

SimPeer* SimBus::peer (int id) const
{
    std::lock_guard<std::mutex> guard (state->lock);
    const auto* device = state->findDevice (id);
    return device != nullptr ? device->peer.get() : nullptr;
}

int SimBus::openHandleCount (int id) const
{
    std::lock_guard<std::mutex> guard (state->lock);
    return static_cast<int> (std::count_if (state->files.begin(), state->files.end(),
                                            [id] (const hidos::DeviceFile* file) { return file->deviceId == id; }));
}

std::vector<SimDeviceNode> SimBus::deviceNodes() const
{
    std::lock_guard<std::mutex> guard (state->lock);
    std::vector<SimDeviceNode> nodes;

    for (const auto& entry : state->devices)
    {
        const auto& device = *entry.second;
        const std::string base = "USB\\VID_" + hex4 (device.config.vendorId, true) + "&PID_" + hex4 (device.config.productId, true);
        const std::string revision = "&REV_" + hex4 (device.config.revision, true);
        nodes.push_back ({ device.id, device.plugged, { base + revision, base } });

        // A composite device has one more node per function, below the device.
        if (device.config.interfaceCount > 1)
        {
            for (int function = 0; function < device.config.interfaceCount; ++function)
            {
                char suffix[16];
                std::snprintf (suffix, sizeof (suffix), "&MI_%02d", function);
                nodes.push_back ({ device.id, device.plugged, { base + revision + suffix, base + suffix } });
            }
        }
    }

    return nodes;
}

bool SimBus::setFault (int id, const std::string& kind, const std::string& argument)
{
    SimPeer* peerOfDevice = nullptr;
    std::shared_ptr<SimDevice> keepAlive;

    {
        std::lock_guard<std::mutex> guard (state->lock);
        const auto found = state->devices.find (id);

        if (found == state->devices.end())
            return false;

        if (isBusDeviceFault (kind))
            return found->second->faults.set (kind, argument);

        keepAlive = found->second;
        peerOfDevice = keepAlive->peer.get();
    }

    return peerOfDevice != nullptr && peerOfDevice->setFault (kind, argument);
}

bool SimBus::setBusFault (const std::string& kind, const std::string& argument)
{
    if (! isBusFault (kind))
        return false;

    std::lock_guard<std::mutex> guard (state->lock);
    return state->busFaults.set (kind, argument);
}

void SimBus::broadcastDeviceChange (uint32_t event, BroadcastRecord record)
{
    std::lock_guard<std::mutex> guard (state->lock);

    if (record == BroadcastRecord::none)
        state->postToBroadcastWindows (event);
    else
        state->postToRegistrations (event, broadcastRecordFor (record));
}

void SimBus::setRestartDelayMs (int milliseconds)
{
    std::lock_guard<std::mutex> guard (state->lock);
    state->restartDelayMs = std::max (milliseconds, 0);
}

//==============================================================================
std::vector<SimBusControl::DeviceRow> SimBus::listDevices()
{
    std::vector<std::shared_ptr<SimDevice>> snapshot;

    {
        std::lock_guard<std::mutex> guard (state->lock);

        for (const auto& entry : state->devices)
            snapshot.push_back (entry.second);
    }

    std::vector<DeviceRow> rows;

    for (const auto& device : snapshot)
    {
        bool plugged = false;
        uint16_t revision = 0;

        {
            std::lock_guard<std::mutex> guard (state->lock);
            plugged = device->plugged;
            revision = device->config.revision;
        }

        std::string text = plugged ? "present" : "unplugged";

        if (plugged && device->peer != nullptr)
            text = device->peer->state();

        rows.push_back ({ device->id, device->config.productId, revision, text });
    }

    return rows;
}

int SimBus::plugDevice (const DeviceDescription& description)
{
    SimDeviceConfig config;
    config.productId = description.productId;
    config.revision = description.revision;
    config.options = description.options;

    const auto interfaces = description.options.find ("interfaces");

    if (interfaces != description.options.end())
    {
        const int count = std::atoi (interfaces->second.c_str());

        if (count < 1 || count > 8)
            return -1;

        config.interfaceCount = count;
    }

    return plug (config);
}

bool SimBus::unplugDevice (int id)
{
    return unplug (id);
}

bool SimBus::writeImages (int id, const std::string& directory)
{
    std::shared_ptr<SimDevice> device;

    {
        std::lock_guard<std::mutex> guard (state->lock);
        const auto found = state->devices.find (id);

        if (found == state->devices.end())
            return false;

        device = found->second;
    }

    if (device->peer == nullptr || directory.empty())
        return false;

    return writeImageFiles (*device->peer, directory);
}

} // namespace kvxsim
