// The seam between the simulated bus (hidlink/os/simbus) and the simulated
// devices (sim/). The bus owns topology, handles, OS-level faults and
// device-change notices; a peer is the firmware side of one simulated USB
// device and answers its output reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kvxsim
{

// One entry of KVX_SIM_DEVICES or of `kvx-sim plug`: "B3E5@0102:group=8:latency_us=0".
// revision holds the four hex digits of the USB release number as a number
// (0x0102 for "0102"); options keep their text.
struct DeviceDescription
{
    uint16_t productId = 0;
    uint16_t revision = 0x0100;
    std::map<std::string, std::string> options;
};

// What a peer may do to the device it lives in. Implemented by the bus;
// every call is safe from any thread, including from inside onOutputReport.
class SimDeviceLink
{
public:
    virtual ~SimDeviceLink() = default;
    // Queues an input report as the device sends it: report id byte first.
    virtual void sendInputReport (const uint8_t* report, size_t length) = 0;
    // The device leaves the bus (removal notices follow).
    virtual void unplugSelf() = 0;
    // The device restarts: removal, then arrival on the same port with a new revision.
    virtual void restartWithRevision (uint16_t revision) = 0;
};

class SimPeer
{
public:
    virtual ~SimPeer() = default;
    // An output report written by the host: report id byte first, the
    // device's whole output report length. Called on the writer's thread,
    // which must hold no lock that the link's functions take: the answer to
    // a report that is due at once is sent from inside the call.
    virtual void onOutputReport (const uint8_t* report, size_t length) = 0;
    // A misbehaviour by name (kvx-sim fault ID KIND[:ARG]); false when the
    // kind is not the peer's or the argument is invalid.
    virtual bool setFault (const std::string& kind, const std::string& argument) = 0;
    // The MAIN (file 1) and USB (file 2) images received so far.
    virtual std::vector<uint8_t> receivedImage (int fileNumber) const = 0;
    // One word for `kvx-sim list`: idle, receiving, done, failed ...
    virtual std::string state() const = 0;
    // Called once by the bus before the peer is destroyed; no link calls after it returns.
    // It waits for a link call in progress on the peer's thread, so the bus
    // must not hold a lock its link functions take while calling it (calling
    // it from inside such a link call, on the peer's own thread, is fine).
    virtual void detach() = 0;
    // The device came onto the bus or left it. The bus calls this under its
    // own lock and in the order of the changes, so it must not block on a
    // link call; a peer that runs threads ends them while the device is off
    // the bus and starts them again when it comes back.
    virtual void powerChanged (bool /*onBus*/) {}
    // Called by the bus after a removal, without its lock: returns once the
    // threads that the removal ended are joined (at once when the device is
    // back on the bus already).
    virtual void awaitPowerOff() {}
};

// Creates the peer for a device description: the transfer-protocol controller for
// the controller product ids. Never null.
std::unique_ptr<SimPeer> makeSimPeer (const DeviceDescription& description, SimDeviceLink& link);

// Parses "PID@REV[:key=value]..." (PID and REV in hex, REV optional); false on
// malformed text, leaving description untouched.
bool parseDeviceDescription (const std::string& text, DeviceDescription& description);
// Parses a comma-separated list of descriptions; false if any entry is malformed.
bool parseDeviceList (const std::string& text, std::vector<DeviceDescription>& descriptions);
// The same, saying in reason why a well-formed description was refused (a
// replay trace that cannot be read); reason stays empty for malformed text.
bool parseDeviceDescription (const std::string& text, DeviceDescription& description, std::string& reason);
bool parseDeviceList (const std::string& text, std::vector<DeviceDescription>& descriptions, std::string& reason);

// The bus operations the control socket serves. Implemented by the bus.
class SimBusControl
{
public:
    struct DeviceRow
    {
        int id;
        uint16_t productId;
        uint16_t revision;
        std::string state; // "present", "unplugged", or the peer's state
    };
    virtual ~SimBusControl() = default;
    virtual std::vector<DeviceRow> listDevices() = 0;
    virtual int plugDevice (const DeviceDescription& description) = 0; // new id, -1 on failure
    virtual bool unplugDevice (int id) = 0;
    // OS-level kinds (open, caps, read, short_write, enum, detail, vanish_on_read)
    // are the bus's; any other kind goes to the device's peer.
    virtual bool setFault (int id, const std::string& kind, const std::string& argument) = 0;
    // Writes main.bin and usb.bin into directory.
    virtual bool writeImages (int id, const std::string& directory) = 0;
};

// Serves the control socket on a thread of its own until destroyed.
// The path is KVX_SIM_SOCKET, else a per-user default (see defaultControlSocketPath).
class ControlServer
{
public:
    virtual ~ControlServer() = default;
};
// $XDG_RUNTIME_DIR/kvx-sim.sock, else /tmp/kvx-sim-<uid>.sock.
std::string defaultControlSocketPath();
// KVX_SIM_SOCKET when set and not empty, else defaultControlSocketPath().
std::string controlSocketPath();
// Null when the socket cannot be made: the path does not fit a socket
// address, another server listens there, or a file that is not a stale
// socket of this user is in the way. The server runs the bus operations on
// its own thread, one command at a time.
std::unique_ptr<ControlServer> startControlServer (SimBusControl& bus, const std::string& socketPath);

} // namespace kvxsim
