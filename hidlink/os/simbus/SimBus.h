// The simulated bus under the library's device services: USB HID devices
// that can be plugged and pulled at any moment, several interfaces per device,
// per-device fault injection, and device-change notices posted to the
// registered windows as the system posts them.
//
// Devices of the simulated flavour come from KVX_SIM_DEVICES and the control
// socket; tests drive the bus through this header directly.
#pragma once

#include "SimPeer.h"
#include "os_services.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kvxsim
{

using PeerFactory = std::function<std::unique_ptr<SimPeer> (const DeviceDescription&, SimDeviceLink&)>;

// One USB device on the bus. The defaults describe a controller: 33-byte input
// and output reports with report id 0, one 32-byte input value and one 32-byte
// output value.
// The "port" option's value for a device whose port the system does not tell.
constexpr const char* NO_PORT = "none";
// Ports count from 1 to this.
constexpr int MAX_PORT = 128;

struct SimDeviceConfig
{
    uint16_t vendorId = 0x7A3C;
    uint16_t productId = 0xB3E5;
    uint16_t revision = 0x0100;
    int interfaceCount = 1;
    uint16_t inputReportLength = 33;
    uint16_t outputReportLength = 33;
    uint16_t inputValueBytes = 32;              // 0: no input value capability
    uint16_t outputValueBytes = 32;             // 0: no output value capability
    int port = -1;                              // -1: the lowest free port (or the "port" option's)
    std::map<std::string, std::string> options; // handed to the peer
    PeerFactory peerFactory;                    // empty: the simulated controller (makeSimPeer)
};

// A device-change record the bus can post with a notice.
enum class BroadcastRecord
{
    none,         // lParam 0
    usbInterface, // device interface of class GUID_DEVINTERFACE_USB_DEVICE
    hidInterface, // device interface of the HID class
    volume        // not a device interface
};

// A device node as the device database lists it: present or not, with its
// hardware ids, most specific first ("USB\VID_7A3C&PID_B3E5&REV_0102", ...).
struct SimDeviceNode
{
    int deviceId;
    bool present;
    std::vector<std::string> hardwareIds;
};

class SimBus final : public SimBusControl
{
public:
    // The one bus of the process, created on first use. In the simulated
    // flavour it plugs the devices of KVX_SIM_DEVICES and serves the control
    // socket when it is created.
    static SimBus& instance();
    // Ends the bus's threads and frees it; for the simulated flavour's shared
    // library when it is unloaded. A later instance() makes a new bus.
    static void releaseInstance();

    // Devices. Ids are never reused; a device keeps its port and its peer
    // while unplugged, so replugging it gives it the same interface paths.
    // Of the unplugged devices the bus keeps the 16 pulled last; a plug
    // forgets the others (and frees their ports), unless they are about to
    // restart.
    int plug (const SimDeviceConfig& config);
    bool unplug (int id);
    bool replug (int id);
    bool replugWithRevision (int id, uint16_t revision);
    // Unplugs and forgets every device and clears all faults.
    void reset();
    // Ends every thread the bus runs and waits for them: the restart
    // scheduler, the control server (which does not come back) and, by a
    // reset, the devices' peers. The bus can be used again afterwards.
    void shutDown();

    std::string interfacePath (int id, int interfaceNumber = 0) const;
    // The port the device is plugged into as the system names it ("sim-1",
    // or the name KVX_SIM_BUS gives this bus instead of "sim"); empty when
    // it was described with "port=none" or is not known.
    std::string portName (int id) const;
    bool isPlugged (int id) const;
    // The input report as the device sends it (report id first).
    bool sendInput (int id, const std::vector<uint8_t>& report);
    // The last output reports the device received (up to 64), report id
    // first, oldest first; and how many it received in all.
    std::vector<std::vector<uint8_t>> writtenReports (int id) const;
    uint64_t writtenReportCount (int id) const;
    // The devices the bus knows, plugged or not.
    size_t deviceCount() const;
    SimPeer* peer (int id) const;
    // Handles to the device's interfaces that are still open.
    int openHandleCount (int id) const;
    std::vector<SimDeviceNode> deviceNodes() const;

    // Faults of one device, by kind: "enum" (its interfaces cannot be
    // enumerated), "detail" (their detail cannot be fetched), "open",
    // "open_read", "open_write", "caps", "read" (a read cannot be issued),
    // "short_write" (one byte less is reported written), "vanish_on_read" (the
    // device is pulled while a read is pending). Argument "" or "always": every
    // time; a number n: the next n times; "off": cleared. Other kinds go to the
    // device's peer.
    bool setFault (int id, const std::string& kind, const std::string& argument) override;
    // Faults of the bus itself, same arguments: "interface_set" (no set can be
    // built), "hid_module" (the HID module is missing), "instance_lock" (the
    // lock name cannot be created), "register" (notification registration
    // fails), "event" (no read event can be created).
    bool setBusFault (const std::string& kind, const std::string& argument);

    // Posts a device-change notice as the system would.
    void broadcastDeviceChange (uint32_t event, BroadcastRecord record);
    // Delay between the removal and the arrival of a device that restarts itself.
    void setRestartDelayMs (int milliseconds);

    // SimBusControl, for the control socket.
    std::vector<DeviceRow> listDevices() override;
    int plugDevice (const DeviceDescription& description) override;
    bool unplugDevice (int id) override;
    bool writeImages (int id, const std::string& directory) override;

    struct Impl;
    Impl& impl() const { return *state; }

private:
    SimBus();
    ~SimBus() override;

    std::unique_ptr<Impl> state;
};

} // namespace kvxsim
