// The firmware and driver version queries: the routines behind
// HID_GetFirmwareVersion and HID_GetDriverVersion, open to the tests.
#pragma once

#include <cstddef>

// A version text: at most 255 characters and the terminating NUL.
constexpr size_t VERSION_TEXT_SIZE = 256;

// The hardware-id prefix that carries the revision of a device type's
// controllers ("USB\VID_7A3C&PID_B3E5&REV_"), or null for a type without one.
const char* HardwareIdPrefixForDeviceType (int deviceType);

// Sets entries 0 and 1 of revisions to 0, then stores, in the order the
// system lists its device nodes, the revision of up to count present devices
// whose most specific hardware id is prefix followed by four characters.
// Returns the number stored.
int FindFirmwareRevisions (const char* prefix, int* revisions, unsigned int count);

// The product version text of a file (the US English string table of the
// Unicode code page, else of code page 0), cut to 255 characters; empty when
// the file cannot be read or has none.
void GetProductVersionText (char* destination, const char* path);

bool IsWindows2000();
