#include "os/LoadedHidlink.h"

#include <windows.h>

namespace
{
using DevicePathCall = int (__stdcall*) (unsigned int hidNo, char* path, unsigned int size);
using IdentityCall = int (__stdcall*) (unsigned int hidNo, char* port, unsigned int portSize, char* serial, unsigned int serialSize,
                                       int* release);
using AnyCall = void (*)();

FARPROC loadedCall (const char* name)
{
    // The module the program is bound to through its import table; a library
    // of that name is never loaded here, which would search the path for it.
    const HMODULE library = GetModuleHandleW (L"hidlink.dll");
    return library != nullptr ? GetProcAddress (library, name) : nullptr;
}
} // namespace

std::string devicePathFromLoadedHidlink (int hidNo)
{
    if (hidNo < 0)
        return {};

    const FARPROC address = loadedCall ("HID_GetDevicePath");

    if (address == nullptr)
        return {};

    char path[HID_PATH_CAPACITY] = {};
    const auto call = reinterpret_cast<DevicePathCall> (reinterpret_cast<AnyCall> (address));
    const int length = call (static_cast<unsigned int> (hidNo), path, HID_PATH_CAPACITY);
    return length > 0 && static_cast<unsigned int> (length) < HID_PATH_CAPACITY ? std::string (path, static_cast<size_t> (length)) : std::string();
}

LoadedIdentity identityFromLoadedHidlink (int hidNo)
{
    const FARPROC address = hidNo >= 0 ? loadedCall ("HID_GetDeviceIdentity") : nullptr;

    if (address == nullptr)
        return {};

    char port[HID_IDENTITY_PORT_CAPACITY] = {};
    char serial[HID_IDENTITY_SERIAL_CAPACITY] = {};
    int number = 0;
    const auto call = reinterpret_cast<IdentityCall> (reinterpret_cast<AnyCall> (address));
    const bool known = call (static_cast<unsigned int> (hidNo), port, HID_IDENTITY_PORT_CAPACITY, serial, HID_IDENTITY_SERIAL_CAPACITY, &number) == 1;
    LoadedIdentity identity;
    identity.port = known ? port : "";
    identity.serial = serial;
    identity.release = number > 0 ? number : -1;
    return identity;
}

bool loadedHidlinkTellsIdentities()
{
    return loadedCall ("HID_GetDeviceIdentity") != nullptr;
}

std::string simulatedMachineName()
{
    // The simulated hidlink.dll exports only the product's calls: on Windows
    // the locks are the machine's (the Wine prefix's) in either flavour.
    return {};
}
