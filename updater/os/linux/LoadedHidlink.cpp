/*
 * Asks a HID library already loaded into the process for device paths, identities and a machine
 * name, without needing its symbols at link time. Each function looks its call up by name through
 * loadedCall(), casts it to the matching type above and copies the answer out of a local buffer. A
 * missing call gives an empty or default result instead of an error.
 */
#include "os/LoadedHidlink.h"

#include <dlfcn.h>

namespace
{
using DevicePathCall = int (*) (unsigned int hidNo, char* path, unsigned int size);
using MachineNameCall = int (*) (char* buffer, unsigned int size);
using IdentityCall = int (*) (unsigned int hidNo, char* port, unsigned int portSize, char* serial, unsigned int serialSize, int* release);

// dlsym returns an untyped pointer, so nothing checks the signatures: the function types above
// must match what the library exports.
void* loadedCall (const char* name)
{
    // The program is bound to libhidlink.so.1, so the library is in the global
    // scope already. A program linked with the library statically exports
    // nothing and finds no call, as with a library that lacks it.
    return dlsym (RTLD_DEFAULT, name);
}
} // namespace

std::string devicePathFromLoadedHidlink (int hidNo)
{
    if (hidNo < 0)
        return {};

    void* const symbol = loadedCall ("HID_GetDevicePath");

    if (symbol == nullptr)
        return {};

    char path[HID_PATH_CAPACITY] = {};
    const auto call = reinterpret_cast<DevicePathCall> (symbol);
    // The result is taken as the path's length. Zero, a negative value or one that reaches the
    // capacity gives an empty string, so the copy never reads past the buffer.
    const int length = call (static_cast<unsigned int> (hidNo), path, HID_PATH_CAPACITY);
    return length > 0 && static_cast<unsigned int> (length) < HID_PATH_CAPACITY ? std::string (path, static_cast<size_t> (length)) : std::string();
}

LoadedIdentity identityFromLoadedHidlink (int hidNo)
{
    // A negative number is sorted out before the cast to unsigned, where -1 would turn into a huge
    // device number.
    void* const symbol = hidNo >= 0 ? loadedCall ("HID_GetDeviceIdentity") : nullptr;

    if (symbol == nullptr)
        return {};

    char port[HID_IDENTITY_PORT_CAPACITY] = {};
    char serial[HID_IDENTITY_SERIAL_CAPACITY] = {};
    int number = 0;
    const auto call = reinterpret_cast<IdentityCall> (symbol);
    const bool known = call (static_cast<unsigned int> (hidNo), port, HID_IDENTITY_PORT_CAPACITY, serial, HID_IDENTITY_SERIAL_CAPACITY, &number) == 1;
    LoadedIdentity identity;
    // The port counts only when the call returned 1; the serial is passed on either way and is
    // empty if the call wrote nothing.
    identity.port = known ? port : "";
    identity.serial = serial;
    // The number starts at 0, so a release that was not filled in comes out as -1.
    identity.release = number > 0 ? number : -1;
    return identity;
}

bool loadedHidlinkTellsIdentities()
{
    return loadedCall ("HID_GetDeviceIdentity") != nullptr;
}

std::string simulatedMachineName()
{
    void* const symbol = loadedCall ("kvxsim_BusName");

    if (symbol == nullptr)
        return {};

    char name[HID_IDENTITY_PORT_CAPACITY] = {};
    const int length = reinterpret_cast<MachineNameCall> (symbol) (name, HID_IDENTITY_PORT_CAPACITY);
    return length > 0 ? std::string (name, static_cast<size_t> (length)) : std::string();
}
