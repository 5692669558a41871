#include "os/LoadedHidlink.h"

#include <dlfcn.h>

namespace
{
using DevicePathCall = int (*) (unsigned int hidNo, char* path, unsigned int size);
} // namespace

std::string devicePathFromLoadedHidlink (int hidNo)
{
    if (hidNo < 0)
        return {};

    // The program is bound to libhidlink.so.1, so the library is in the global
    // scope already. A program linked with the library statically exports
    // nothing and finds no call, as with a library that lacks it.
    void* const symbol = dlsym (RTLD_DEFAULT, "HID_GetDevicePath");

    if (symbol == nullptr)
        return {};

    char path[HID_PATH_CAPACITY] = {};
    const auto call = reinterpret_cast<DevicePathCall> (symbol);
    const int length = call (static_cast<unsigned int> (hidNo), path, HID_PATH_CAPACITY);
    return length > 0 && static_cast<unsigned int> (length) < HID_PATH_CAPACITY ? std::string (path, static_cast<size_t> (length)) : std::string();
}
