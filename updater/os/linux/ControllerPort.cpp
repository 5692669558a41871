#include "os/ControllerPort.h"

#include <climits>
#include <cstdlib>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr const char* DEVICE_FOLDER = "/dev/";
constexpr const char* HIDRAW_CLASS = "/sys/class/hidraw/";

bool isUsbDevice (const std::string& sysfsPath)
{
    // Of the USB device, its interfaces and the HID device below them, only the
    // USB device itself has a bus number and a device number.
    struct stat info = {};
    return stat ((sysfsPath + "/busnum").c_str(), &info) == 0 && stat ((sysfsPath + "/devnum").c_str(), &info) == 0;
}
} // namespace

std::string usbPortOfDevice (const std::string& devicePath)
{
    const std::string prefix = DEVICE_FOLDER;

    if (devicePath.compare (0, prefix.size(), prefix) != 0)
        return {};

    const std::string node = devicePath.substr (prefix.size());

    if (node.empty() || node.find ('/') != std::string::npos || node.find ("..") != std::string::npos)
        return {};

    const std::unique_ptr<char, decltype (&std::free)> resolved (realpath ((HIDRAW_CLASS + node + "/device").c_str(), nullptr),
                                                                 &std::free);

    if (resolved == nullptr)
        return {};

    // From the HID device up to the USB device; a device on another bus
    // (Bluetooth, uhid) has none above it.
    for (std::string path = resolved.get(); path.size() > 1;)
    {
        if (isUsbDevice (path))
            return path.substr (path.find_last_of ('/') + 1);

        const auto slash = path.find_last_of ('/');

        if (slash == std::string::npos || slash == 0)
            break;

        path.resize (slash);
    }

    return {};
}
