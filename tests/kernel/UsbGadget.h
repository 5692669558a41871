// A simulated controller as a real USB device: a configfs HID gadget on one
// of dummy_hcd's device controllers, whose firmware side is the simulated
// controller's protocol peer, fed from and answering through /dev/hidgN.
// The host side of the same kernel then sees a USB HID device with the
// controller's ids, release number, serial and report descriptor.
#pragma once

#include <SimPeer.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class UsbGadget final : private kvxsim::SimDeviceLink
{
public:
    struct Settings
    {
        std::string name;       // configfs directory under usb_gadget/
        std::string controller; // the UDC to bind to, dummy_udc.N
        uint16_t productId = 0;
        uint16_t revision = 0; // bcdDevice
        std::string serial;
    };

    explicit UsbGadget (Settings settings);
    // Unbinds and removes the configfs tree, so nothing of this run is left.
    ~UsbGadget() override;

    // Builds the configfs tree and starts the peer; false when configfs refuses.
    bool create();
    // Attaches the device to the host (plug) and detaches it (unplug).
    bool bind();
    bool unbind();

    kvxsim::SimPeer& peer() { return *controllerPeer; }

    // Waits up to timeoutMs for the next output report after the one seen
    // count times; the data bytes as the device received them from the wire.
    bool waitForOutputReport (size_t seenCount, int timeoutMs, std::vector<uint8_t>& report);
    size_t outputReportCount();
    // Sends the last input report again, unchanged; false when none was sent.
    bool repeatLastInputReport();

    const Settings& settings() const { return config; }

    // Leaves the bus and comes back on its port with another bcdDevice, as a
    // controller does after an update.
    void restartWithRevision (uint16_t revision) override;
    // The same, off the bus for offBusMs first, as a controller that boots its
    // new firmware is.
    void restartWithRevisionAfter (uint16_t revision, int offBusMs);

private:
    void sendInputReport (const uint8_t* report, size_t length) override;
    void unplugSelf() override;

    void serve();
    bool openFunctionNode();
    std::string gadgetDirectory() const;

    Settings config;
    std::unique_ptr<kvxsim::SimPeer> controllerPeer;
    std::thread server;
    std::atomic<bool> stopping { false };
    std::atomic<bool> bound { false };
    std::atomic<unsigned> bindGeneration { 0 };
    bool created = false;

    std::mutex nodeLock; // the node descriptor, against the serving thread's reopen
    int node = -1;
    std::vector<uint8_t> lastInput; // with its id byte; under nodeLock

    std::mutex reportLock;
    std::condition_variable reportArrived;
    std::vector<uint8_t> lastReport;
    size_t reportCount = 0;
};
