// The bus's inside, shared by the files that implement the device services
// on top of it. One lock guards all of it; peers are never called under it,
// since a peer may call back into the bus from inside any of its calls, with
// one exception: the power changes of a plug and a pull, which a peer takes
// without waiting for its own calls into the bus.
#pragma once

#include "SimBus.h"

#include "../common/AutoResetEvent.h"

#include <condition_variable>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct hidos::OverlappedRead
{
    AutoResetEvent event;
    // What keeps the library loaded while a reader may use the record (see
    // SimLibraryHold.h).
    void* libraryHold = nullptr;
};

namespace kvxsim
{

// How often a fault still fires.
class FaultSet final
{
public:
    bool set (const std::string& kind, const std::string& argument);
    // True (and one use spent) when the fault fires now.
    bool consume (const std::string& kind);
    void clear() { faults.clear(); }

private:
    struct Fault
    {
        bool always = false;
        int remaining = 0;
    };

    std::map<std::string, Fault> faults;
};

// What the host wrote to one device: how many reports, and the last ones,
// report id first. A long-lived bus keeps no more than that.
class WrittenReports final
{
public:
    static constexpr size_t REPORTS_KEPT = 64;

    void add (const uint8_t* report, size_t length)
    {
        if (kept.size() >= REPORTS_KEPT)
            kept.pop_front();

        kept.emplace_back (report, report + length);
        ++total;
    }

    uint64_t count() const { return total; }
    std::vector<std::vector<uint8_t>> last() const { return { kept.begin(), kept.end() }; }

private:
    uint64_t total = 0;
    std::deque<std::vector<uint8_t>> kept;
};

struct SimDevice;

class DeviceLink final : public SimDeviceLink
{
public:
    DeviceLink (SimBus::Impl& owner, int deviceId) : bus (owner), id (deviceId) {}

    void sendInputReport (const uint8_t* report, size_t length) override;
    void unplugSelf() override;
    void restartWithRevision (uint16_t revision) override;

private:
    SimBus::Impl& bus;
    const int id;
};

struct SimDevice
{
    ~SimDevice();

    int id = 0;
    int port = 0;
    SimDeviceConfig config;
    bool plugged = false;
    // Grows with every plug: handles of an earlier plug fail all I/O.
    uint64_t generation = 0;
    // When it was last pulled, counted in pulls on the bus: the bus forgets
    // the devices pulled longest ago.
    uint64_t unplugStamp = 0;
    FaultSet faults;
    WrittenReports written;
    std::unique_ptr<DeviceLink> link;
    std::unique_ptr<SimPeer> peer;
};

} // namespace kvxsim

// An open handle to one interface of one plug of a device.
struct hidos::DeviceFile
{
    int deviceId = 0;
    uint64_t generation = 0;
    int interfaceNumber = 0;
    OpenOptions options;
    // Input reports that arrived while no read was pending, oldest first.
    std::deque<std::vector<uint8_t>> queued;
    uint8_t* pendingBuffer = nullptr;
    uint32_t pendingLength = 0;
    OverlappedRead* pendingOperation = nullptr;
};

struct hidos::PreparsedData
{
    HidCaps caps {};
    std::vector<HidValueCaps> inputValueCaps;
    std::vector<HidValueCaps> outputValueCaps;
    bool capsFail = false;
};

struct hidos::InterfaceSet
{
    struct Member
    {
        int deviceId;
        std::string path;
    };

    std::vector<Member> members;
};

struct hidos::NotificationRegistration
{
    WindowHandle window;
};

namespace kvxsim
{

struct SimBus::Impl
{
    // The HID driver keeps this many unread reports per handle, dropping the oldest.
    static constexpr size_t INPUT_QUEUE_LIMIT = 32;

    // Unplugged devices stay known (a test may plug them in again, the
    // control socket lists them and writes their images), but only this many:
    // a bus whose devices come and go for hours must not grow.
    static constexpr size_t UNPLUGGED_DEVICES_KEPT = 16;

    mutable std::mutex lock;
    std::map<int, std::shared_ptr<SimDevice>> devices;
    int nextDeviceId = 1;
    uint64_t unplugs = 0;
    std::set<hidos::DeviceFile*> files;
    FaultSet busFaults;
    // Every window that asked for notices gets the node-change broadcasts;
    // interface records go to the successful registrations only.
    std::vector<WindowHandle> broadcastWindows;
    std::set<hidos::NotificationRegistration*> registrations;
    int restartDelayMs = 500;

    // A restarting device comes back once its delay has passed and the host
    // has looked at the bus since it left, so that the host sees the removal
    // and the arrival as two changes; a host that does not look within
    // HOST_LOOK_LIMIT is not waited for any longer.
    static constexpr std::chrono::milliseconds HOST_LOOK_LIMIT { 5000 };

    struct ScheduledReplug
    {
        std::chrono::steady_clock::time_point due;
        uint64_t enumerationsAtRemoval;
        int deviceId;
        uint16_t revision;
    };
    uint64_t enumerations = 0;
    std::vector<ScheduledReplug> scheduledReplugs;
    std::condition_variable scheduleChanged;
    // Started with the first restart; runs until told to stop, then joined.
    std::thread scheduler;
    bool schedulerRunning = false;
    bool schedulerStopping = false;

    std::unique_ptr<ControlServer> controlServer;

    // All with the lock held.
    SimDevice* findDevice (int id) const;
    bool isLive (const hidos::DeviceFile* file, SimDevice** device = nullptr) const;
    std::string pathOf (const SimDevice& device, int interfaceNumber) const;
    // Its port as the system would name it: "sim-1" (see SimDeviceNames.cpp);
    // empty for a device described with "port=none".
    std::string portNameOf (const SimDevice& device) const;
    void plugLocked (SimDevice& device);
    void unplugLocked (SimDevice& device);
    // Takes the devices beyond UNPLUGGED_DEVICES_KEPT out of the bus, those
    // pulled longest ago first, but none that is about to come back by itself;
    // the caller destroys them without the lock.
    void forgetOldDevicesLocked (std::vector<std::shared_ptr<SimDevice>>& forgotten);
    void completeRead (hidos::DeviceFile& file, const std::vector<uint8_t>* report);
    void deliverInputLocked (SimDevice& device, const uint8_t* report, size_t length);
    void postToBroadcastWindows (uint32_t event);
    void postToRegistrations (uint32_t event, const void* record);
    void scheduleReplugLocked (int deviceId, uint16_t revision);
    void runScheduler (std::unique_lock<std::mutex>& guard);
    bool replugIsDue (const ScheduledReplug& replug, std::chrono::steady_clock::time_point now) const;
    void noteEnumerationLocked();
};

const void* broadcastRecordFor (BroadcastRecord record);

// The fault kinds that the bus handles itself for a device, and those of the
// bus as a whole; any other kind of a device goes to its peer.
bool isBusDeviceFault (const std::string& kind);
bool isBusFault (const std::string& kind);

// True (and one use spent) when the bus-wide fault of this kind fires now;
// takes the lock.
bool busFaultFires (const char* kind);

} // namespace kvxsim
