// Enumeration and the device tables. The callers hold the table lock.
#pragma once

#include "LibraryState.h"

#include <string>
#include <vector>

int DeviceTypeForPath (const std::string& path);
bool EnumerateHidDevices (std::vector<HidDevice>& devices);
// A full rescan while stopped, an incremental one (stable HID numbers) while
// started; a changed list gets its audio association anew.
void RescanDevices();
