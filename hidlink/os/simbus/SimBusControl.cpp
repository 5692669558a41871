// The simulated bus as the control socket sees it: devices listed, plugged
// and pulled by description, and the images a device received written out.
#include "SimBusImpl.h"
#include "SimImageFiles.h"

#include <cstdlib>

namespace kvxsim
{

// Copies the shared pointers under the lock and visits the devices afterwards, because a peer
// asked for its state may call back into the bus. A device forgotten meanwhile lives on in the
// snapshot. Rows come out in ascending id order, the order of the map.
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
            // Taken anew for each device, so a row's two values belong together, while the list as
            // a whole may span several changes.
            std::lock_guard<std::mutex> guard (state->lock);
            plugged = device->plugged;
            revision = device->config.revision;
        }

        std::string text = plugged ? "present" : "unplugged";

        // Without a peer, a plugged device keeps the plain "present".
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
        // Text that does not start with a number yields 0 and is refused like "0"; without the
        // option the count stays 1.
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

        // Keeps the device and its peer alive while the files are written without the lock, even
        // if a reset drops it from the map.
        device = found->second;
    }

    if (device->peer == nullptr || directory.empty())
        return false;

    return writeImageFiles (*device->peer, directory);
}

} // namespace kvxsim
