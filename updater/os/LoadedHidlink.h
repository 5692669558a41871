#pragma once

#include <string>

// What a caller of HID_GetDevicePath gives for the path: longer than any path
// a system gives a HID device.
constexpr unsigned int HID_PATH_CAPACITY = 1024;
// Room for a port (a Windows device instance id) and a USB serial number.
constexpr unsigned int HID_IDENTITY_PORT_CAPACITY = 256;
constexpr unsigned int HID_IDENTITY_SERIAL_CAPACITY = 512;

// The system's path of the device of a HID number, as the hidlink library
// loaded in this process tells it through HID_GetDevicePath. The call is
// looked up at run time in the module that is already loaded (never loaded
// anew by name), not imported: the window program's imports are the calls
// that every build of the library offers, and one without this call still
// runs it. Empty when the loaded library lacks the call, or when the number
// has no device or its path does not fit.
std::string devicePathFromLoadedHidlink (int hidNo);

// The USB device of a HID number as HID_GetDeviceIdentity tells it.
struct LoadedIdentity
{
    std::string port;   // empty when the system tells none
    std::string serial; // empty when the device reports none
    int release = -1;   // its own release number; -1 when not told
};

// As HID_GetDeviceIdentity tells it, asked the same way as the path. All
// empty, and -1, when the loaded library lacks the call.
LoadedIdentity identityFromLoadedHidlink (int hidNo);

// True when the loaded library offers HID_GetDeviceIdentity.
bool loadedHidlinkTellsIdentities();

// The name of the simulated machine when the loaded library is the simulated
// flavour, which keeps the transfer locks of two simulated machines apart;
// empty for the product library, whose locks are the machine's.
std::string simulatedMachineName();
