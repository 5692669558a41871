#include "HidrawNodes.h"

#include "HidrawInterfacePath.h"
#include "ReportDescriptor.h"
#include "UdevAttributes.h"

#include <libudev.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <map>
#include <mutex>
#include <unistd.h>

namespace hidlinux
{

namespace
{

constexpr uint16_t HID_BUS_USB = 0x0003;
// A USB string descriptor holds at most 126 UTF-16 characters.
constexpr size_t MAX_SERIAL_CHARS = 126 * 3;

struct UdevContext
{
    udev* context = udev_new();
    ~UdevContext()
    {
        if (context != nullptr)
            udev_unref (context);
    }
};

// Walks from a hidraw node up to its HID device and, for USB, to the
// interface and the device, and fills in what the path is built from.
bool DescribeNode (udev_device* hidraw, HidrawNode& node)
{
    const char* deviceNode = udev_device_get_devnode (hidraw);
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype (hidraw, "hid", nullptr);
    if (deviceNode == nullptr || hid == nullptr)
        return false;

    const char* hidId = udev_device_get_property_value (hid, "HID_ID");
    HidrawIdentity identity;
    if (hidId == nullptr || ! ParseHidId (hidId, identity.busType, identity.vendorId, identity.productId))
        return false;

    node.releaseNumber = 0;
    udev_device* usbInterface = udev_device_get_parent_with_subsystem_devtype (hid, "usb", "usb_interface");
    if (identity.busType == HID_BUS_USB && usbInterface != nullptr)
    {
        const char* name = udev_device_get_sysname (usbInterface);
        if (name == nullptr || ! ParseUsbInterfaceName (name, identity.usbPortPath, identity.interfaceNumber))
            return false;

        udev_device* usbDevice = udev_device_get_parent_with_subsystem_devtype (usbInterface, "usb", "usb_device");
        if (usbDevice != nullptr)
        {
            readHexAttribute (usbDevice, "bcdDevice", node.releaseNumber);
            node.usbPort = identity.usbPortPath;
            // A serial the device reports; one too long for a lock name or
            // a JSON field is no serial.
            const char* serial = udev_device_get_sysattr_value (usbDevice, "serial");
            if (serial != nullptr && std::strlen (serial) <= MAX_SERIAL_CHARS)
                node.serial = serial;
        }
    }
    else
    {
        // Bluetooth, I2C and virtual devices have no port: their physical
        // path is the most stable name the kernel gives them.
        const char* physical = udev_device_get_property_value (hid, "HID_PHYS");
        const char* sysName = udev_device_get_sysname (hid);
        identity.physicalPath = physical != nullptr && *physical != '\0' ? physical : (sysName != nullptr ? sysName : "");
    }

    node.interfacePath = BuildInterfacePath (identity);
    if (node.interfacePath.empty())
        return false;

    node.deviceNode = deviceNode;
    node.hidrawName = udev_device_get_sysname (hidraw) != nullptr ? udev_device_get_sysname (hidraw) : "";
    node.hidSysPath = udev_device_get_syspath (hid);
    node.vendorId = identity.vendorId;
    node.productId = identity.productId;
    return true;
}

// The nodes of the last enumeration by interface path, shared with the files
// opened on them, so that an open copies none of their texts.
std::mutex knownNodesLock;
std::map<std::string, std::shared_ptr<const HidrawNode>> knownNodes;

void RememberNodes (const std::vector<HidrawNode>& nodes)
{
    std::map<std::string, std::shared_ptr<const HidrawNode>> listed;
    for (const auto& node : nodes)
        listed.emplace (node.interfacePath, std::make_shared<const HidrawNode> (node));

    std::lock_guard<std::mutex> guard (knownNodesLock);
    knownNodes.swap (listed);
}

} // namespace

bool ListHidrawNodes (std::vector<HidrawNode>& nodes)
{
    nodes.clear();
    UdevContext udevContext;
    if (udevContext.context == nullptr)
        return false;

    udev_enumerate* enumeration = udev_enumerate_new (udevContext.context);
    if (enumeration == nullptr)
        return false;

    bool ok = udev_enumerate_add_match_subsystem (enumeration, "hidraw") >= 0
        && udev_enumerate_scan_devices (enumeration) >= 0;

    udev_list_entry* entry = nullptr;
    if (ok)
    {
        udev_list_entry_foreach (entry, udev_enumerate_get_list_entry (enumeration))
        {
            udev_device* device = udev_device_new_from_syspath (udevContext.context, udev_list_entry_get_name (entry));
            if (device == nullptr)
                continue; // gone between the scan and now

            HidrawNode node;
            if (DescribeNode (device, node))
                nodes.push_back (std::move (node));
            udev_device_unref (device);
        }
    }
    udev_enumerate_unref (enumeration);

    std::sort (nodes.begin(), nodes.end(),
               [] (const HidrawNode& a, const HidrawNode& b) { return a.interfacePath < b.interfacePath; });
    if (ok)
        RememberNodes (nodes);
    return ok;
}

bool FindHidrawNode (const std::string& interfacePath, std::shared_ptr<const HidrawNode>& node)
{
    {
        std::lock_guard<std::mutex> guard (knownNodesLock);
        const auto known = knownNodes.find (interfacePath);
        if (known != knownNodes.end())
        {
            node = known->second;
            return true;
        }
    }

    std::vector<HidrawNode> nodes;
    if (! ListHidrawNodes (nodes))
        return false;

    for (auto& candidate : nodes)
    {
        if (candidate.interfacePath == interfacePath)
        {
            node = std::make_shared<const HidrawNode> (std::move (candidate));
            return true;
        }
    }
    return false;
}

bool IsListedDevice (int fd, const HidrawNode& node)
{
    hidraw_devinfo info {};
    if (::ioctl (fd, HIDIOCGRAWINFO, &info) != 0)
        return false;
    return static_cast<uint16_t> (info.vendor) == node.vendorId && static_cast<uint16_t> (info.product) == node.productId;
}

bool ReadReportDescriptor (const HidrawNode& node, std::vector<uint8_t>& descriptor)
{
    const std::string file = node.hidSysPath + "/report_descriptor";
    const int fd = ::open (file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;

    // One byte more than the kernel keeps, so that a longer file is noticed.
    descriptor.assign (MAX_REPORT_DESCRIPTOR_BYTES + 1, 0);
    size_t filled = 0;
    while (filled < descriptor.size())
    {
        const ssize_t got = ::read (fd, descriptor.data() + filled, descriptor.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += static_cast<size_t> (got);
    }
    ::close (fd);

    descriptor.resize (filled);
    return filled > 0 && filled <= MAX_REPORT_DESCRIPTOR_BYTES;
}

} // namespace hidlinux
