// Reading the sysfs attributes of a udev device that USB reports as hex
// numbers (idVendor, idProduct, bcdDevice, bInterfaceNumber).
#pragma once

#include <libudev.h>

#include <cstdint>
#include <cstdlib>

// False when the attribute is missing, not hex, or wider than 16 bits.
inline bool readHexAttribute (udev_device* device, const char* name, uint16_t& value)
{
    const char* text = udev_device_get_sysattr_value (device, name);

    if (text == nullptr)
        return false;

    char* end = nullptr;
    const unsigned long parsed = std::strtoul (text, &end, 16);

    if (end == text || parsed > 0xFFFF)
        return false;

    value = static_cast<uint16_t> (parsed);
    return true;
}
