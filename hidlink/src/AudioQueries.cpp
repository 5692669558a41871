// The exports that answer from the audio association: the HID number that an
// ASIO driver's device number stands for, and the DirectSound devices of a
// HID number. Each rescans first, as the other queries of the tables do.
#include "AudioAssociation.h"
#include "DeviceTable.h"
#include "LibraryState.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace
{
constexpr const char* USER_SOFTWARE_KEY = "SOFTWARE";

// One row per supported type: deviceType is compared with the caller's argument and later with the
// device table, key is opened below USER_SOFTWARE_KEY. The pattern has to be upper case, as the
// stored path is upper-cased before the search.
struct AsioDriver
{
    int deviceType;
    const char* key;
    const char* pattern;
};

const AsioDriver asioDrivers[] = {
    { 1, "SLZ-4100 ASIO", "PID_B3E1" },
    { 3, "WQN-250 ASIO", "PID_B3E3" },
};

const AsioDriver* asioDriverFor (int deviceType)
{
    for (const auto& driver : asioDrivers)
        if (driver.deviceType == deviceType)
            return &driver;

    return nullptr;
}
} // namespace

//==============================================================================
int HIDLINK_CALL HID_GetHIDnoForASIO (int deviceType, unsigned int asioIndex)
{
    const AsioDriver* driver = asioDriverFor (deviceType);

    if (driver == nullptr)
        return -1;

    // Stays empty if a key or the value is missing, which the test below turns into -1.
    char storedPath[REGISTRY_TEXT_SIZE] = "";
    hidos::RegistryKey* software = OpenRegistryKey (hidos::RegistryRootKey (hidos::RegistryRoot::currentUser), USER_SOFTWARE_KEY);

    if (software != nullptr)
    {
        hidos::RegistryKey* asioKey = OpenRegistryKey (software, driver->key);

        if (asioKey != nullptr)
        {
            // An ASIO driver numbers two devices (in and out) per audio device.
            char valueName[16];
            // Indexes 4 and 5 both read the value named "2".
            std::snprintf (valueName, sizeof (valueName), "%u", asioIndex / 2);
            ReadRegistryText (asioKey, valueName, storedPath);
            CloseRegistryKey (asioKey);

            for (char* c = storedPath; *c != '\0'; ++c)
            {
                const auto byte = static_cast<uint8_t> (*c);

                // Turns 'a' (0x61) into 'A' (0x41). The range also takes in '{', which becomes
                // '[', but the class GUID it opens is cut off before the key path is formed.
                if (byte >= UPPER_CASE_FROM && byte <= UPPER_CASE_TO)
                    *c = static_cast<char> (byte - CASE_DISTANCE);
            }
        }

        CloseRegistryKey (software);
    }

    char keyPath[REGISTRY_TEXT_SIZE];
    char prefix[REGISTRY_TEXT_SIZE];

    // The order matters: keyPath is filled by the second test and read by the third. A prefix that
    // passes is not empty; an empty one would be found in every device path.
    if (storedPath[0] == '\0' || ! AudioPathToHidKey (storedPath, driver->pattern, keyPath)
        || ! ReadParentIdPrefix (keyPath, prefix))
        return -1;

    auto& state = libraryState();
    // Taken only after the registry work and held until the return, since the rescan and the
    // search below use the shared tables.
    std::lock_guard<std::mutex> guard (state.tableLock);
    RescanDevices();

    // The lowest matching number wins; both bounds are needed because the list may be shorter than
    // MAX_HID_DEVICES.
    for (size_t hidNo = 0; hidNo < static_cast<size_t> (MAX_HID_DEVICES) && hidNo < state.deviceList.size(); ++hidNo)
        if (state.deviceTypes[hidNo] == deviceType && state.deviceList[hidNo].path.find (prefix) != std::string::npos)
            return static_cast<int> (hidNo);

    return -1;
}

int HIDLINK_CALL HID_GetDirectSoundGUID (unsigned int hidNo, void* guid1, void* guid2)
{
    // Cleared before the first early return, so a caller that gets 0 for an unknown number finds
    // zero GUIDs, not old bytes.
    if (guid1 != nullptr)
        std::memset (guid1, 0, sizeof (hidos::Guid));

    if (guid2 != nullptr)
        std::memset (guid2, 0, sizeof (hidos::Guid));

    if (hidNo >= static_cast<unsigned int> (MAX_HID_DEVICES))
        return 0;

    auto& state = libraryState();
    std::lock_guard<std::mutex> guard (state.tableLock);
    RescanDevices();

    if (hidNo >= state.deviceList.size())
        return 0;

    // Refers into the shared list, so it may be used only while the guard is held.
    const HidDevice& device = state.deviceList[hidNo];

    if (guid1 != nullptr)
    {
        std::memcpy (guid1, &device.audioGuid1, sizeof (hidos::Guid));

        if (guid2 != nullptr)
            std::memcpy (guid2, &device.audioGuid2, sizeof (hidos::Guid));
    }

    // Set once a recorded description was met again; 0 is also the answer for a number without a
    // device.
    return device.audioRepeated;
}
