#include "os/LoadedHidlink.h"

#include <windows.h>

namespace
{
using DevicePathCall = int (__stdcall*) (unsigned int hidNo, char* path, unsigned int size);
using AnyCall = void (*)();
} // namespace

std::string devicePathFromLoadedHidlink (int hidNo)
{
    if (hidNo < 0)
        return {};

    // The module the program is bound to through its import table; a library
    // of that name is never loaded here, which would search the path for it.
    const HMODULE library = GetModuleHandleW (L"hidlink.dll");

    if (library == nullptr)
        return {};

    const FARPROC address = GetProcAddress (library, "HID_GetDevicePath");

    if (address == nullptr)
        return {};

    char path[HID_PATH_CAPACITY] = {};
    const auto call = reinterpret_cast<DevicePathCall> (reinterpret_cast<AnyCall> (address));
    const int length = call (static_cast<unsigned int> (hidNo), path, HID_PATH_CAPACITY);
    return length > 0 && static_cast<unsigned int> (length) < HID_PATH_CAPACITY ? std::string (path, static_cast<size_t> (length)) : std::string();
}
