#pragma once

#include <string>

// The USB port a HID device hangs off, as the system names it: on Linux the
// parent USB device's name in sysfs ("1-1.2"), on Windows the instance id of
// the HID device's parent. A device that leaves and comes back on the same
// port gets the same name, so this tells a restarted controller from another
// one of its model. Empty when the system does not tell (a path it does not
// know, a simulated device).
std::string usbPortOfDevice (const std::string& devicePath);
