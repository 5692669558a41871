#pragma once

#include <string>

// What a caller of HID_GetDevicePath gives for the path: longer than any path
// a system gives a HID device.
constexpr unsigned int HID_PATH_CAPACITY = 1024;

// The system's path of the device of a HID number, as the hidlink library
// loaded in this process tells it through HID_GetDevicePath. The call is
// looked up at run time in the module that is already loaded (never loaded
// anew by name), not imported: the window program's imports are the calls
// that every build of the library offers, and one without this call still
// runs it. Empty when the loaded library lacks the call, or when the number
// has no device or its path does not fit.
std::string devicePathFromLoadedHidlink (int hidNo);
