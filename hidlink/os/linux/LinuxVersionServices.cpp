// The version services on Linux. The device database is what udev knows of
// the USB devices plugged in now, with the hardware ids Windows would give
// them; the Windows directory and version are those of a Wine prefix; there is
// no registry and there are no DirectSound or waveOut devices. File versions
// come from HostFileVersions.cpp.
#include "../os_version_services.h"
#include "../common/UsbHardwareIds.h"
#include "UdevAttributes.h"

#include <libudev.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace hidos
{
namespace
{
// Wine reports itself as this Windows version unless told otherwise.
constexpr uint32_t WINE_DEFAULT_MAJOR_VERSION = 10;

// The hardware ids of a USB device ("USB\VID_xxxx&PID_xxxx&REV_xxxx", then
// without the revision) or of one function of it (the same with "&MI_nn"),
// most specific first, as a multi-string.
bool formHardwareIds (udev_device* device, std::string& ids)
{
    const char* devType = udev_device_get_devtype (device);
    udev_device* usbDevice = device;
    int interfaceNumber = -1;

    if (devType != nullptr && std::strcmp (devType, "usb_interface") == 0)
    {
        uint16_t number = 0;
        usbDevice = udev_device_get_parent_with_subsystem_devtype (device, "usb", "usb_device");

        if (usbDevice == nullptr || ! readHexAttribute (device, "bInterfaceNumber", number))
            return false;

        interfaceNumber = static_cast<int> (number);
    }
    else if (devType == nullptr || std::strcmp (devType, "usb_device") != 0)
    {
        return false;
    }

    uint16_t vendorId = 0, productId = 0, revision = 0;

    if (! readHexAttribute (usbDevice, "idVendor", vendorId) || ! readHexAttribute (usbDevice, "idProduct", productId)
        || ! readHexAttribute (usbDevice, "bcdDevice", revision))
        return false;

    ids = UsbHardwareIds (vendorId, productId, revision, interfaceNumber);
    return true;
}
} // namespace

//==============================================================================
// udev lists present devices only, so every node has a status.
struct DeviceDatabase
{
    std::vector<std::string> hardwareIds;
};

DeviceDatabase* OpenDeviceDatabase()
{
    udev* context = udev_new();

    if (context == nullptr)
        return nullptr;

    udev_enumerate* enumeration = udev_enumerate_new (context);
    DeviceDatabase* database = nullptr;

    if (enumeration != nullptr && udev_enumerate_add_match_subsystem (enumeration, "usb") >= 0
        && udev_enumerate_scan_devices (enumeration) >= 0)
    {
        database = new DeviceDatabase;
        udev_list_entry* entry = nullptr;

        udev_list_entry_foreach (entry, udev_enumerate_get_list_entry (enumeration))
        {
            udev_device* device = udev_device_new_from_syspath (context, udev_list_entry_get_name (entry));

            if (device == nullptr)
                continue;

            std::string ids;

            if (formHardwareIds (device, ids))
                database->hardwareIds.push_back (std::move (ids));

            udev_device_unref (device);
        }
    }

    if (enumeration != nullptr)
        udev_enumerate_unref (enumeration);

    udev_unref (context);
    return database;
}

bool EnumDeviceNode (DeviceDatabase* database, uint32_t index)
{
    return database != nullptr && index < database->hardwareIds.size();
}

uint32_t GetHardwareIds (DeviceDatabase* database, uint32_t index, uint8_t* buffer, uint32_t bufferSize,
                         uint32_t& propertyType, uint32_t& requiredSize)
{
    if (! EnumDeviceNode (database, index))
        return OS_ERROR_NO_MORE_ITEMS;

    const std::string& ids = database->hardwareIds[index];
    requiredSize = static_cast<uint32_t> (ids.size());

    if (buffer == nullptr || bufferSize < requiredSize)
        return OS_ERROR_INSUFFICIENT_BUFFER;

    std::memcpy (buffer, ids.data(), ids.size());
    propertyType = OS_REG_MULTI_SZ;
    return OS_SUCCESS;
}

bool CanReadNodeStatus (DeviceDatabase* database, uint32_t index)
{
    return EnumDeviceNode (database, index);
}

void CloseDeviceDatabase (DeviceDatabase* database)
{
    delete database;
}

void UpperCaseText (char* text)
{
    for (; text != nullptr && *text != '\0'; ++text)
        if (*text >= 'a' && *text <= 'z')
            *text = static_cast<char> (*text - ('a' - 'A'));
}

//==============================================================================
// The Windows directory of the Wine prefix that Wine itself would use.
bool WindowsDirectory (char* buffer, size_t size)
{
    if (buffer == nullptr)
        return false;

    std::string directory;
    const char* prefix = std::getenv ("WINEPREFIX");
    const char* home = std::getenv ("HOME");

    if (prefix != nullptr && *prefix != '\0')
        directory = std::string (prefix) + "/drive_c/windows";
    else if (home != nullptr && *home != '\0')
        directory = std::string (home) + "/.wine/drive_c/windows";
    else
        return false;

    if (directory.size() >= size)
        return false;

    std::memcpy (buffer, directory.c_str(), directory.size() + 1);
    return true;
}

bool QueryOsVersion (OsVersion& version)
{
    version = { OS_PLATFORM_NT, WINE_DEFAULT_MAJOR_VERSION, 0 };
    return true;
}

//==============================================================================
// No registry: every open fails, so every route through it ends there.
RegistryKey* RegistryRootKey (RegistryRoot)
{
    return nullptr;
}

RegistryKey* RegistryOpenKey (RegistryKey*, const char*)
{
    return nullptr;
}

uint32_t RegistryQueryValue (RegistryKey*, const char*, uint8_t*, uint32_t&)
{
    return OS_ERROR_FILE_NOT_FOUND;
}

void RegistryCloseKey (RegistryKey*)
{
}

bool EnumerateDirectSoundOutputs (DirectSoundCallback callback, void*)
{
    return callback != nullptr;
}

uint32_t WaveOutDeviceCount()
{
    return 0;
}

bool WaveOutProductName (uint32_t, char (&name)[OS_WAVE_PRODUCT_NAME_SIZE])
{
    name[0] = '\0';
    return false;
}

bool WaveOutInterfaceSize (uint32_t, uint32_t& bytes)
{
    bytes = 0;
    return false;
}

bool WaveOutInterfacePath (uint32_t, uint16_t*, uint32_t)
{
    return false;
}

} // namespace hidos
