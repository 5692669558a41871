// Feeds arbitrary text to the simulated bus's control commands and device-description
// parsers, against a bus that records nothing and writes no files.
#include "ControlCommands.h"
#include "SimPeer.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
class InertBus final : public kvxsim::SimBusControl
{
public:
    std::vector<DeviceRow> listDevices() override { return { { 1, 0xB3E5, 0x0102, "present" } }; }
    int plugDevice (const kvxsim::DeviceDescription&) override { return 2; }
    bool unplugDevice (int id) override { return id == 1; }
    bool setFault (int id, const std::string&, const std::string&) override { return id == 1; }
    bool writeImages (int, const std::string&) override { return false; }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string text (reinterpret_cast<const char*> (data), size);

    InertBus bus;
    const auto reply = kvxsim::runControlCommand (bus, text);

    if (reply.size() < 3 || reply.back() != '\n')
        std::abort();

    kvxsim::DeviceDescription description;
    kvxsim::parseDeviceDescription (text, description);
    std::vector<kvxsim::DeviceDescription> descriptions;
    kvxsim::parseDeviceList (text, descriptions);
    return 0;
}
