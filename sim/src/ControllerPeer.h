// The simulated controller: the firmware side of one device on the simulated
// bus. Output reports are queued by the host's writer thread and answered by
// the peer's own worker thread after the simulated latency, so a write never
// waits for the firmware's latency; without latency, a report that finds
// nothing before it is answered on the writer's thread at once.
#pragma once

#include "SimPeer.h"

#include <memory>
#include <thread>

namespace kvxsim
{

class ControllerPeer final : public SimPeer
{
public:
    ControllerPeer (const DeviceDescription& description, SimDeviceLink& link);
    ~ControllerPeer() override;

    void onOutputReport (const uint8_t* report, size_t length) override;
    bool setFault (const std::string& kind, const std::string& argument) override;
    std::vector<uint8_t> receivedImage (int fileNumber) const override;
    std::string state() const override;
    void detach() override;
    void powerChanged (bool onBus) override;
    void awaitPowerOff() override;

    // The revision the device runs now; the description's until the first restart.
    uint16_t currentRevision() const;

    ControllerPeer (const ControllerPeer&) = delete;
    ControllerPeer& operator= (const ControllerPeer&) = delete;

private:
    struct Core;

    // The worker shares the core, so a bus that destroys the peer from inside
    // one of the worker's own link calls leaves it nothing dangling.
    std::shared_ptr<Core> core;
    // Runs while the device is on the bus; replaced, under the core's lock,
    // by a new one when the device comes back after its worker ended.
    std::thread worker;
};

} // namespace kvxsim
