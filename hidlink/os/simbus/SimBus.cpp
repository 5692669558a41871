// The simulated bus: the one bus of the process, and its devices as tests and
// the control operations see them: plugged, pulled, forgotten, with their
// faults. The device services that the library calls are in SimDeviceFiles.cpp
// and SimSystemServices.cpp; the rest of the bus's inside has a file per concern
// (SimPower.cpp, SimNotices.cpp, SimRestarts.cpp, SimFaults.cpp,
// SimDeviceNames.cpp, SimBusControl.cpp).
#include "SimBusImpl.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <thread>

namespace kvxsim
{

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

void SimBus::Impl::forgetOldDevicesLocked (std::vector<std::shared_ptr<SimDevice>>& forgotten)
{
    std::vector<SimDevice*> unplugged;

    for (const auto& entry : devices)
    {
        const auto& device = *entry.second;
        const bool comesBack = std::any_of (scheduledReplugs.begin(), scheduledReplugs.end(),
                                            [&] (const ScheduledReplug& replug) { return replug.deviceId == device.id; });

        if (! device.plugged && ! comesBack)
            unplugged.push_back (entry.second.get());
    }

    if (unplugged.size() <= UNPLUGGED_DEVICES_KEPT)
        return;

    const auto firstKept = unplugged.end() - static_cast<std::ptrdiff_t> (UNPLUGGED_DEVICES_KEPT);
    std::nth_element (unplugged.begin(), firstKept, unplugged.end(),
                      [] (const SimDevice* a, const SimDevice* b) { return a->unplugStamp < b->unplugStamp; });

    for (auto device = unplugged.begin(); device != firstKept; ++device)
    {
        const auto found = devices.find ((*device)->id);
        forgotten.push_back (std::move (found->second));
        devices.erase (found);
    }
}

int SimBus::plug (const SimDeviceConfig& config)
{
    std::shared_ptr<SimDevice> device;
    std::vector<std::shared_ptr<SimDevice>> forgotten;

    {
        std::lock_guard<std::mutex> guard (state->lock);
        // Before the port is chosen: a forgotten device's port is free again.
        state->forgetOldDevicesLocked (forgotten);

        int port = config.port;

        // "port=N" of the description (counted from 1, as the port names
        // are) puts it there; "port=none" leaves it where the system tells no
        // port.
        const auto portOption = config.options.find ("port");

        if (portOption != config.options.end() && portOption->second != NO_PORT)
        {
            const auto& text = portOption->second;

            if (text.empty() || text.size() > 3 || text.find_first_not_of ("0123456789") != std::string::npos
                || std::atoi (text.c_str()) < 1 || std::atoi (text.c_str()) > MAX_PORT)
                return -1;

            port = std::atoi (text.c_str()) - 1;

            if (std::any_of (state->devices.begin(), state->devices.end(),
                             [port] (const auto& entry) { return entry.second->plugged && entry.second->port == port; }))
                return -1;
        }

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
    return device != nullptr ? device->written.last() : std::vector<std::vector<uint8_t>>();
}

uint64_t SimBus::writtenReportCount (int id) const
{
    std::lock_guard<std::mutex> guard (state->lock);
    const auto* device = state->findDevice (id);
    return device != nullptr ? device->written.count() : 0;
}

size_t SimBus::deviceCount() const
{
    std::lock_guard<std::mutex> guard (state->lock);
    return state->devices.size();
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

} // namespace kvxsim
