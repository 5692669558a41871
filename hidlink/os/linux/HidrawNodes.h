// The hidraw nodes present now, each with the interface path the library
// knows it by, found through libudev. udev's database is not needed: the
// enumeration reads sysfs, so this works in a system without udevd too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hidlinux
{

struct HidrawNode
{
    std::string interfacePath; // see HidrawInterfacePath.h
    std::string deviceNode;    // /dev/hidrawN
    std::string hidrawName;    // hidrawN, its name in sysfs
    std::string hidSysPath;    // the HID device, which holds report_descriptor
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t releaseNumber = 0; // the USB device's bcdDevice; 0 for other buses
    std::string usbPort;        // the USB device's port path ("1-1.2"); empty for other buses
    std::string serial;         // the USB device's serial number; empty when it reports none
};

// Every hidraw node whose path can be built, ordered by interface path so that
// the order does not depend on the order in which devices arrived. False when
// udev cannot be asked at all.
bool ListHidrawNodes (std::vector<HidrawNode>& nodes);

// The node that carries interfacePath; false when none does. The answer of
// the last enumeration is kept and shared without asking the system again:
// every rescan, the one after a removal too, replaces it, and whoever opens
// the node checks on the open file that it is still the device listed
// (IsListedDevice).
bool FindHidrawNode (const std::string& interfacePath, std::shared_ptr<const HidrawNode>& node);

// True when the open hidraw file fd answers for the vendor and product
// listed. The path names the node by its number, so a number that went to
// another device since is told apart by what the device says it is.
bool IsListedDevice (int fd, const HidrawNode& node);

// Reads the HID device's report descriptor from sysfs, which needs no access
// to the node itself.
bool ReadReportDescriptor (const HidrawNode& node, std::vector<uint8_t>& descriptor);

} // namespace hidlinux
