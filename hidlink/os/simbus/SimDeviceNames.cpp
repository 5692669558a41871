// What the system calls a simulated device: its interface paths and the
// hardware ids of its device nodes.
#include "SimBusImpl.h"

#include <cstdio>

namespace kvxsim
{

namespace
{

// Instance ids of the system's form; the number depends on the port only, so
// a device plugged into the same port comes back under the same path.
constexpr uint32_t INSTANCE_ID_BASE = 0x1A2B3C4D;
constexpr uint32_t INSTANCE_ID_PORT_STEP = 0x00010101;

std::string hex4 (uint16_t value, bool upper)
{
    char text[8];
    std::snprintf (text, sizeof (text), upper ? "%04X" : "%04x", static_cast<unsigned> (value));
    return text;
}

} // namespace

std::string SimBus::Impl::pathOf (const SimDevice& device, int interfaceNumber) const
{
    char text[160];
    const uint32_t instanceId = INSTANCE_ID_BASE + static_cast<uint32_t> (device.port) * INSTANCE_ID_PORT_STEP;
    std::snprintf (text, sizeof (text), "\\\\?\\hid#vid_%s&pid_%s&mi_%02d#7&%08x&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                   hex4 (device.config.vendorId, false).c_str(), hex4 (device.config.productId, false).c_str(),
                   interfaceNumber, static_cast<unsigned> (instanceId));
    return text;
}

//==============================================================================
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

} // namespace kvxsim
