// The hardware ids Windows gives a USB device, for the systems that have to
// form them themselves.
#pragma once

#include <cstdint>
#include <string>

namespace hidos
{

// "USB\VID_7A3C&PID_B3E5&REV_0102" then "USB\VID_7A3C&PID_B3E5", upper-case
// hex, as a multi-string (each NUL-terminated, then an empty one). For one
// function of a composite device (interfaceNumber 0 or more) both carry
// "&MI_nn" at their end.
std::string UsbHardwareIds (uint16_t vendorId, uint16_t productId, uint16_t revision, int interfaceNumber = -1);

} // namespace hidos
