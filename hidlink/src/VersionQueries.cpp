// HID_GetFirmwareVersion reads the release number that Windows writes into a
// USB device's hardware id after "REV_"; HID_GetDriverVersion compares the
// product versions of the files of one driver set. Neither touches the open
// devices or the device list.
#include "VersionQueries.h"

#include "hidlink.h"
#include "os_version_services.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace
{
//==============================================================================
struct PrefixEntry
{
    int deviceType;
    const char* prefix;
};

const PrefixEntry hardwareIdPrefixes[] = {
    { 1, "USB\\VID_7A3C&PID_B3E1&REV_" },
    { 2, "USB\\VID_7A3C&PID_B3E2&REV_" },
    { 3, "USB\\VID_7A3C&PID_B3E3&REV_" },
    { 4, "USB\\VID_7A3C&PID_B3E4&REV_" },
    { 9, "USB\\VID_7A3C&PID_B3E5&REV_" },
    { 10, "USB\\VID_7A3C&PID_B3E6&REV_" },
    { 11, "USB\\VID_7A3C&PID_B3E7&REV_" },
    { 12, "USB\\VID_7A3C&PID_B3E8&REV_" },
    { 13, "USB\\VID_7A3C&PID_B3E9&REV_" },
};

// The release number follows the prefix as four hex digits; a longer id is a
// function of a composite device ("&MI_00" follows).
constexpr size_t REVISION_DIGITS = 4;

// Entries 0 and 1 are always cleared: callers pass at least two.
constexpr unsigned int ALWAYS_CLEARED_ENTRIES = 2;

// A node whose property grows between the size query and the read is given
// one more chance, not an endless loop.
constexpr int HARDWARE_ID_READ_ATTEMPTS = 2;

// Room beyond the property's own bytes, kept zero, so that a multi-string
// without its terminators still ends inside the buffer.
constexpr size_t MULTI_STRING_GUARD_BYTES = 2;

constexpr const char* PRODUCT_VERSION_UNICODE = "\\StringFileInfo\\040904B0\\ProductVersion";
constexpr const char* PRODUCT_VERSION_CODE_PAGE_0 = "\\StringFileInfo\\04090000\\ProductVersion";

// The driver sets: paths below the Windows directory.
constexpr const char* COMMUNICATION_DRIVER_PATH = "%s\\System32\\Drivers\\SLZCdc.sys";
constexpr const char* AUDIO_DRIVER_PATH = "%s\\System32\\Drivers\\SLZAudio.sys";
constexpr const char* MIDI_DRIVER_PATH = "%s\\System32\\Drivers\\ZQNVMidi.sys";
constexpr const char* SLZ_ASIO_DRIVER_PATH = "%s\\System32\\SLZ-4100_Asio.dll";
constexpr const char* WQN_ASIO_DRIVER_PATH = "%s\\System32\\WQN-250_Asio.dll";

constexpr uint32_t WINDOWS_2000_MAJOR = 5;
constexpr uint32_t WINDOWS_2000_MINOR = 0;

struct PropertyBuffer
{
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t size = 0;
};

// Reads a node's hardware ids, growing the buffer when the system asks for
// more. False when the node has none to read or the buffer cannot be had;
// outOfMemory tells the second case apart, which ends the whole walk.
bool readHardwareIds (hidos::DeviceDatabase* database, uint32_t index, PropertyBuffer& buffer,
                      uint32_t& propertyType, uint32_t& dataSize, bool& outOfMemory)
{
    outOfMemory = false;

    for (int attempt = 0; attempt < HARDWARE_ID_READ_ATTEMPTS; ++attempt)
    {
        uint32_t requiredSize = 0;
        const uint32_t error = hidos::GetHardwareIds (database, index, buffer.bytes.get(), buffer.size, propertyType, requiredSize);

        if (error == hidos::OS_SUCCESS)
        {
            dataSize = requiredSize < buffer.size ? requiredSize : buffer.size;
            return true;
        }

        if (error != hidos::OS_ERROR_INSUFFICIENT_BUFFER || requiredSize <= buffer.size)
            return false;

        buffer.bytes.reset (new (std::nothrow) uint8_t[requiredSize + MULTI_STRING_GUARD_BYTES]());
        buffer.size = buffer.bytes != nullptr ? requiredSize : 0;

        if (buffer.bytes == nullptr)
        {
            outOfMemory = true;
            return false;
        }
    }

    return false;
}

// Formats a driver path below the Windows directory; false when it would not
// fit the system's path limit.
bool formDriverPath (char (&path)[hidos::OS_MAX_PATH], const char* format, const char* windowsDirectory)
{
    const int length = std::snprintf (path, sizeof (path), format, windowsDirectory);
    return length > 0 && static_cast<size_t> (length) < sizeof (path);
}

void readDriverVersion (char (&text)[VERSION_TEXT_SIZE], const char* format, const char* windowsDirectory)
{
    char path[hidos::OS_MAX_PATH];
    text[0] = '\0';

    if (windowsDirectory != nullptr && formDriverPath (path, format, windowsDirectory))
        GetProductVersionText (text, path);
}

void copyVersionText (char* destination, const char* text)
{
    const size_t length = strnlen (text, VERSION_TEXT_SIZE - 1);
    std::memcpy (destination, text, length);
    destination[length] = '\0';
}
} // namespace

//==============================================================================
const char* HardwareIdPrefixForDeviceType (int deviceType)
{
    for (const auto& entry : hardwareIdPrefixes)
        if (entry.deviceType == deviceType)
            return entry.prefix;

    return nullptr;
}

int FindFirmwareRevisions (const char* prefix, int* revisions, unsigned int count)
{
    if (revisions == nullptr)
        return 0;

    for (unsigned int i = 0; i < ALWAYS_CLEARED_ENTRIES; ++i)
        revisions[i] = 0;

    unsigned int found = 0;

    if (prefix == nullptr)
        return 0;

    hidos::DeviceDatabase* database = hidos::OpenDeviceDatabase();

    if (database == nullptr)
        return 0;

    const size_t prefixLength = std::strlen (prefix);
    PropertyBuffer buffer;

    for (uint32_t index = 0; hidos::EnumDeviceNode (database, index); ++index)
    {
        uint32_t propertyType = 0, dataSize = 0;
        bool outOfMemory = false;

        if (! readHardwareIds (database, index, buffer, propertyType, dataSize, outOfMemory))
        {
            if (outOfMemory)
                break;

            continue;
        }

        if (propertyType != hidos::OS_REG_MULTI_SZ || dataSize == 0 || buffer.bytes[0] == 0)
            continue;

        char* const data = reinterpret_cast<char*> (buffer.bytes.get());
        // The strings end at the empty one or at the property's end, whichever
        // comes first; the guard bytes terminate a last string cut short.
        buffer.bytes[dataSize] = 0;

        for (char* id = data; id < data + dataSize && *id != '\0' && found < count; id += std::strlen (id) + 1)
        {
            hidos::UpperCaseText (id);

            if (std::strncmp (id, prefix, prefixLength) == 0 && std::strlen (id) == prefixLength + REVISION_DIGITS
                && hidos::CanReadNodeStatus (database, index))
                revisions[found++] = std::atoi (id + prefixLength);
        }
    }

    hidos::CloseDeviceDatabase (database);
    return static_cast<int> (found);
}

void GetProductVersionText (char* destination, const char* path)
{
    if (destination == nullptr)
        return;

    destination[0] = '\0';

    if (path == nullptr || ! hidos::CanOpenFileForReading (path))
        return;

    const uint32_t size = hidos::FileVersionInfoSize (path);

    if (size == 0)
        return;

    std::unique_ptr<uint8_t[]> block (new (std::nothrow) uint8_t[size]());

    if (block == nullptr || ! hidos::ReadFileVersionInfo (path, size, block.get()))
        return;

    if (! hidos::QueryFileVersionText (block.get(), size, PRODUCT_VERSION_UNICODE, destination, VERSION_TEXT_SIZE))
        hidos::QueryFileVersionText (block.get(), size, PRODUCT_VERSION_CODE_PAGE_0, destination, VERSION_TEXT_SIZE);
}

bool IsWindows2000()
{
    hidos::OsVersion version;

    return hidos::QueryOsVersion (version) && version.platformId == hidos::OS_PLATFORM_NT
        && version.majorVersion == WINDOWS_2000_MAJOR && version.minorVersion == WINDOWS_2000_MINOR;
}

//==============================================================================
int HIDLINK_CALL HID_GetFirmwareVersion (int deviceType, int* revisions, unsigned int count)
{
    if (revisions == nullptr)
        return 0;

    for (unsigned int i = 0; i < count; ++i)
        revisions[i] = 0;

    const char* prefix = HardwareIdPrefixForDeviceType (deviceType);

    if (prefix == nullptr)
        return 0;

    return FindFirmwareRevisions (prefix, revisions, count);
}

int HIDLINK_CALL HID_GetDriverVersion (int deviceType, char* version)
{
    if (version == nullptr)
        return 0;

    version[0] = '\0';

    const bool windows2000 = IsWindows2000();
    char windowsDirectory[hidos::OS_MAX_PATH];
    const char* directory = hidos::WindowsDirectory (windowsDirectory, sizeof (windowsDirectory)) ? windowsDirectory : nullptr;

    if (deviceType == 1 || deviceType == 2)
    {
        char reference[VERSION_TEXT_SIZE], audio[VERSION_TEXT_SIZE], midi[VERSION_TEXT_SIZE], asio[VERSION_TEXT_SIZE];
        readDriverVersion (reference, COMMUNICATION_DRIVER_PATH, directory);
        readDriverVersion (audio, AUDIO_DRIVER_PATH, directory);
        readDriverVersion (midi, MIDI_DRIVER_PATH, directory);
        readDriverVersion (asio, SLZ_ASIO_DRIVER_PATH, directory);

        const bool midiSatisfied = ! windows2000 || midi[0] != '\0';

        if (std::strcmp (reference, audio) == 0 && midiSatisfied && std::strcmp (reference, asio) == 0)
        {
            copyVersionText (version, reference);
            return reference[0] != '\0' ? 1 : 0;
        }

        // Installed, but the files of the set disagree: 1 with an empty text.
        return reference[0] != '\0' && audio[0] != '\0' && asio[0] != '\0' && midiSatisfied ? 1 : 0;
    }

    if (deviceType == 3)
    {
        char asio[VERSION_TEXT_SIZE], midi[VERSION_TEXT_SIZE];
        readDriverVersion (asio, WQN_ASIO_DRIVER_PATH, directory);
        readDriverVersion (midi, MIDI_DRIVER_PATH, directory);

        if (asio[0] == '\0' || (windows2000 && midi[0] == '\0'))
            return 0;

        copyVersionText (version, asio);
        return 1;
    }

    return 0;
}
