#include "os/ControllerPort.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr const char* DEVICE_FOLDER = "/dev/";
constexpr const char* HIDRAW_CLASS = "/sys/class/hidraw/";

// hidlink's paths on Linux spell a USB device's place as Windows spells a
// HID interface: "\\?\hid#vid_7a3c&pid_b3e5&mi_00#usb-1-1.2#{guid}", the
// part after "#usb-" being the USB device's name in sysfs.
constexpr const char* INTERFACE_PATH_START = "\\\\?\\hid#";
constexpr const char* USB_PORT_PART = "#usb-";
constexpr size_t MAX_PORT_CHARS = 128;

std::string portOfInterfacePath (const std::string& path)
{
    const auto start = path.find (USB_PORT_PART);

    if (start == std::string::npos)
        return {};

    const auto first = start + std::char_traits<char>::length (USB_PORT_PART);
    const auto end = path.find ('#', first);

    if (end == std::string::npos || end == first || end - first > MAX_PORT_CHARS)
        return {};

    const std::string port = path.substr (first, end - first);
    // A bus number, a dash and the ports down the hubs: "1-1", "3-2.4".
    const bool wellFormed = port.find_first_not_of ("0123456789.-") == std::string::npos && port.find ('-') != std::string::npos
        && std::isdigit (static_cast<unsigned char> (port.front())) && std::isdigit (static_cast<unsigned char> (port.back()));
    return wellFormed ? port : std::string();
}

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
    if (devicePath.compare (0, std::char_traits<char>::length (INTERFACE_PATH_START), INTERFACE_PATH_START) == 0)
        return portOfInterfacePath (devicePath);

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
