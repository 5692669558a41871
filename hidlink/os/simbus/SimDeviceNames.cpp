// What the system calls a simulated device: its interface paths and the
// hardware ids of its device nodes.
#include "SimBusImpl.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Each process has a simulated machine of its own, whose devices would have
// the same ports as every other's; tests that run side by side give their
// machines names of their own, so that only the updaters of one machine meet
// at a controller's lock.
constexpr const char* BUS_NAME_VARIABLE = "KVX_SIM_BUS";
constexpr const char* DEFAULT_BUS_NAME = "sim";
constexpr size_t MAX_BUS_NAME_CHARS = 32;

// A name that reads well stands as it is; any other (a folder's path, say)
// goes in as a hash.
std::string busName()
{
    const char* configured = std::getenv (BUS_NAME_VARIABLE);

    if (configured == nullptr || configured[0] == '\0')
        return DEFAULT_BUS_NAME;

    const std::string name = configured;
    const bool plain = name.size() <= MAX_BUS_NAME_CHARS
        && std::all_of (name.begin(), name.end(), [] (char c) { return std::isalnum (static_cast<unsigned char> (c)) || c == '.' || c == '_'; });

    if (plain)
        return name;

    uint32_t hash = 0x811C9DC5u;

    for (const char c : name)
        hash = (hash ^ static_cast<uint8_t> (c)) * 0x01000193u;

    char text[16];
    std::snprintf (text, sizeof (text), "sim%08x", static_cast<unsigned> (hash));
    return text;
}

} // namespace

std::string SimBus::Impl::portNameOf (const SimDevice& device) const
{
    const auto option = device.config.options.find ("port");

    if (option != device.config.options.end() && option->second == NO_PORT)
        return {};

    // Ports count from 1, as a hub's do.
    return busName() + "-" + std::to_string (device.port + 1);
}

std::string SimBus::portName (int id) const
{
    std::lock_guard<std::mutex> guard (state->lock);
    const auto* device = state->findDevice (id);
    return device != nullptr ? state->portNameOf (*device) : std::string();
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

//==============================================================================
bool hidos::GetUsbDeviceIdentity (const char* interfacePath, UsbDeviceIdentity& identity)
{
    if (interfacePath == nullptr)
        return false;

    auto& impl = kvxsim::SimBus::instance().impl();
    std::lock_guard<std::mutex> guard (impl.lock);

    for (const auto& entry : impl.devices)
    {
        const auto& device = *entry.second;

        if (! device.plugged)
            continue;

        for (int interfaceNumber = 0; interfaceNumber < device.config.interfaceCount; ++interfaceNumber)
        {
            if (impl.pathOf (device, interfaceNumber) != interfacePath)
                continue;

            identity.port = impl.portNameOf (device);
            const auto serial = device.config.options.find ("serial");
            identity.serial = serial != device.config.options.end() ? serial->second : std::string();
            identity.releaseNumber = device.config.revision;
            return true;
        }
    }

    return false;
}

//==============================================================================
// The simulated machine's name, for the updater's transfer locks: the
// simulated flavour alone offers it, so that updaters of two simulated
// machines (two test programs side by side) never meet at a lock, while the
// product library, which lacks it, leaves the locks machine-wide. Copies the
// name with its terminating zero into buffer; returns its length, 0 when it
// does not fit.
extern "C"
#ifndef _WIN32
    __attribute__ ((visibility ("default")))
#endif
    int
    kvxsim_BusName (char* buffer, unsigned int size)
{
    const std::string name = kvxsim::busName();

    if (buffer == nullptr || name.size() >= size)
        return 0;

    std::memcpy (buffer, name.c_str(), name.size() + 1);
    return static_cast<int> (name.size());
}
