// Interface paths for hidraw nodes in the form the library's product table
// and callers expect from Windows:
//
//   \\?\hid#vid_7a3c&pid_b3e5&mi_00#usb-1-1.2#{4d1e55b2-f16f-11cf-88cb-001111000030}
//
// The path is built from what stays the same when a device is unplugged and
// plugged back into the same port (the USB port path and the interface
// number), never from the hidraw minor or the HID device's sequence number,
// which the kernel hands out anew on every arrival. A device that comes back
// on its port thus comes back under its old path and regains its HID number.
#pragma once

#include <cstdint>
#include <string>

namespace hidlinux
{

// What a hidraw node's sysfs ancestors tell about it.
struct HidrawIdentity
{
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    // USB devices: the USB device's port path ("1-1.2") and the HID
    // interface's number. Empty and -1 for other buses.
    std::string usbPortPath;
    int interfaceNumber = -1;
    // Other buses: the HID bus number and the HID device's physical path
    // (HID_PHYS), the most stable name they have.
    uint16_t busType = 0;
    std::string physicalPath;
};

// The HID interface class GUID in the lower-case form paths carry it.
extern const char* const HID_INTERFACE_GUID_TEXT;

// The path for a node; empty when the identity holds text a path cannot
// carry (a port path that is not digits, dots and hyphens, say).
std::string BuildInterfacePath (const HidrawIdentity& identity);

// "0003:00007A3C:0000B3E5" (HID_ID of the HID device's uevent) into its parts.
bool ParseHidId (const std::string& text, uint16_t& busType, uint16_t& vendorId, uint16_t& productId);

// A USB interface's sysfs name, "1-1.2:1.0", into the port path and the
// interface number.
bool ParseUsbInterfaceName (const std::string& name, std::string& portPath, int& interfaceNumber);

} // namespace hidlinux
