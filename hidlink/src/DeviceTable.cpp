// Finding the maker's HID interfaces, numbering them, and keeping the device
// tables current: full rescans while stopped, incremental ones (stable HID
// numbers) while started. Exports the three identification queries.
#include "DeviceTable.h"

#include "AudioAssociation.h"
#include "HidDeviceRecord.h"
#include "LibraryState.h"
#include "ReportTransfer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>

namespace
{

struct ProductPattern
{
    const char* pattern;
    int deviceType;
};

// Case-sensitive: the system spells these parts of an interface path in lower case.
constexpr ProductPattern productTable[] = {
    { "vid_7a3c&pid_b3e5", 9 },
    { "vid_7a3c&pid_b3e6", 10 },
    { "vid_7a3c&pid_b3e7", 11 },
    { "vid_7a3c&pid_b3e8", 12 },
    { "vid_7a3c&pid_b3e9", 13 },
};

// The system ends every walk with ERROR_NO_MORE_ITEMS; this bound only keeps a
// misbehaving set from turning a rescan into an endless loop.
constexpr uint32_t MAX_INTERFACE_INDEX = 1u << 20;

enum class WalkStep
{
    member,
    skip,
    end,
    failure
};

// One step of the index walk over an interface set: the member's path, a
// skipped index, the end of the set, or a detail that could not be fetched.
WalkStep FetchMemberPath (hidos::InterfaceSet* set, uint32_t index, std::string& path)
{
    if (index >= MAX_INTERFACE_INDEX)
        return WalkStep::end;

    hidos::InterfaceRef member;
    const uint32_t error = hidos::EnumInterface (set, index, member);

    if (error == hidos::OS_ERROR_NO_MORE_ITEMS)
        return WalkStep::end;

    if (error != hidos::OS_SUCCESS)
        return WalkStep::skip;

    const uint32_t detailSize = hidos::GetInterfaceDetailSize (member);

    if (detailSize == 0)
        return WalkStep::failure;

    std::unique_ptr<char[]> detail (new (std::nothrow) char[detailSize]);

    if (detail == nullptr || ! hidos::GetInterfaceDetail (member, detail.get(), detailSize))
        return WalkStep::failure;

    detail[detailSize - 1] = 0;

    try
    {
        path.assign (detail.get());
    }
    catch (const std::bad_alloc&)
    {
        return WalkStep::failure;
    }

    return WalkStep::member;
}

void ClearAudioFields (std::vector<HidDevice>& devices)
{
    for (auto& device : devices)
    {
        device.audioGuid1 = {};
        device.audioGuid2 = {};
        device.audioRepeated = 0;
        device.audioName1[0] = 0;
        device.audioName2[0] = 0;
    }
}

bool FullRescan (LibraryState& state)
{
    FreeDeviceArray (state.deviceList);
    state.deviceListExists = false;
    std::fill (std::begin (state.deviceTypes), std::end (state.deviceTypes), DEVICE_TYPE_NONE);

    // No reader runs while stopped, except after an HID_Start that came before
    // HID_Initialize; those are ended properly rather than forgotten.
    for (auto& slot : state.readerSlots)
        StopReaderSlot (slot);

    std::vector<HidDevice> found;

    if (! EnumerateHidDevices (found))
        return false;

    state.deviceList = std::move (found);
    state.deviceListExists = true;

    for (size_t i = 0; i < state.deviceList.size(); ++i)
        state.deviceTypes[i] = DeviceTypeForPath (state.deviceList[i].path);

    return true;
}

int LowestFreeEntry (const std::vector<HidDevice>& devices)
{
    for (size_t i = 0; i < devices.size(); ++i)
        if (devices[i].present == 0)
            return static_cast<int> (i);

    return -1;
}

bool IncrementalRescan (LibraryState& state)
{
    std::vector<HidDevice> found;

    if (! EnumerateHidDevices (found))
        return false;

    auto& list = state.deviceList;
    state.deviceListExists = true;
    bool changed = false;

    for (size_t i = 0; i < list.size(); ++i)
    {
        const bool stillThere = std::any_of (found.begin(), found.end(),
                                             [&] (const HidDevice& d) { return d.path == list[i].path; });

        if (stillThere)
        {
            list[i].present = 1;
        }
        else
        {
            list[i].present = 0;
            StopReaderSlot (state.readerSlots[i]);
        }
    }

    for (auto& newcomer : found)
    {
        const bool known = std::any_of (list.begin(), list.end(),
                                        [&] (const HidDevice& d) { return d.path == newcomer.path; });

        if (known)
            continue;

        int entry = LowestFreeEntry (list);

        if (entry < 0)
        {
            // Every HID number is taken; the newcomer waits for a free one and
            // is found again by a later rescan.
            if (list.size() >= static_cast<size_t> (MAX_HID_DEVICES))
                continue;

            try
            {
                list.emplace_back();
            }
            catch (const std::bad_alloc&)
            {
                continue;
            }

            entry = static_cast<int> (list.size()) - 1;
        }

        list[static_cast<size_t> (entry)] = std::move (newcomer);
        changed = true;
    }

    FreeDeviceArray (found);

    for (size_t i = 0; i < list.size(); ++i)
    {
        const int hidNo = static_cast<int> (i);
        state.deviceTypes[i] = list[i].present != 0 ? DeviceTypeForPath (list[i].path) : DEVICE_TYPE_NONE;

        if (state.deviceTypes[i] != DEVICE_TYPE_NONE && ! SlotHasThread (state.readerSlots[i]))
            StartReaderSlot (hidNo);
    }

    return changed;
}

} // namespace

//==============================================================================
int DeviceTypeForPath (const std::string& path)
{
    int type = DEVICE_TYPE_NONE;

    // A later match overrides an earlier one.
    for (const auto& product : productTable)
        if (path.find (product.pattern) != std::string::npos)
            type = product.deviceType;

    return type;
}

bool EnumerateHidDevices (std::vector<HidDevice>& devices)
{
    FreeDeviceArray (devices);

    hidos::InterfaceSet* const set = hidos::OpenInterfaceSet (hidos::GetHidInterfaceGuid());

    if (set == nullptr)
        return false;

    const auto fail = [&] {
        FreeDeviceArray (devices);
        hidos::CloseInterfaceSet (set);
        return false;
    };

    size_t matching = 0;
    std::string path;

    for (uint32_t index = 0;; ++index)
    {
        const auto step = FetchMemberPath (set, index, path);

        if (step == WalkStep::end)
            break;

        if (step == WalkStep::failure)
            return fail();

        if (step == WalkStep::member && DeviceTypeForPath (path) != DEVICE_TYPE_NONE)
            ++matching;
    }

    // HID numbers end at MAX_HID_DEVICES - 1; interfaces beyond get none.
    matching = std::min (matching, static_cast<size_t> (MAX_HID_DEVICES));

    try
    {
        devices.reserve (matching);
    }
    catch (const std::bad_alloc&)
    {
        return fail();
    }

    for (uint32_t index = 0; devices.size() < matching; ++index)
    {
        const auto step = FetchMemberPath (set, index, path);

        if (step == WalkStep::end)
            break;

        if (step == WalkStep::failure)
            return fail();

        if (step != WalkStep::member || DeviceTypeForPath (path) == DEVICE_TYPE_NONE)
            continue;

        devices.emplace_back();

        // One matching interface that cannot be opened fails the whole enumeration.
        if (! OpenHidDevice (path, false, false, false, false, devices.back()))
            return fail();
    }

    hidos::CloseInterfaceSet (set);
    return true;
}

void RescanDevices()
{
    auto& state = libraryState();
    const bool changed = state.started != 0 ? IncrementalRescan (state) : FullRescan (state);

    if (! changed)
        return;

    ClearAudioFields (state.deviceList);
    RefreshAudioAssociation();
}

//==============================================================================
int HIDLINK_CALL HID_GetDeviceCount (void)
{
    auto& state = libraryState();
    std::lock_guard<std::mutex> guard (state.tableLock);
    RescanDevices();
    return static_cast<int> (std::count_if (std::begin (state.deviceTypes), std::end (state.deviceTypes),
                                            [] (int type) { return type != DEVICE_TYPE_NONE; }));
}

int HIDLINK_CALL HID_EnumHIDno (int* hidNumbers)
{
    auto& state = libraryState();
    std::lock_guard<std::mutex> guard (state.tableLock);
    RescanDevices();
    int count = 0;

    for (int hidNo = 0; hidNo < MAX_HID_DEVICES; ++hidNo)
    {
        if (state.deviceTypes[hidNo] == DEVICE_TYPE_NONE)
            continue;

        if (hidNumbers != nullptr)
            hidNumbers[count] = hidNo;

        ++count;
    }

    return hidNumbers != nullptr ? count : 0;
}

int HIDLINK_CALL HID_GetDeviceType (unsigned int hidNo)
{
    if (hidNo >= static_cast<unsigned int> (MAX_HID_DEVICES))
        return DEVICE_TYPE_NONE;

    auto& state = libraryState();
    std::lock_guard<std::mutex> guard (state.tableLock);
    return state.deviceTypes[hidNo];
}

int HIDLINK_CALL HID_GetDevicePath (unsigned int hidNo, char* path, unsigned int size)
{
    if (path == nullptr || size == 0)
        return 0;

    path[0] = '\0';

    if (hidNo >= static_cast<unsigned int> (MAX_HID_DEVICES))
        return 0;

    auto& state = libraryState();
    std::lock_guard<std::mutex> guard (state.tableLock);

    if (state.deviceTypes[hidNo] == DEVICE_TYPE_NONE || hidNo >= state.deviceList.size())
        return 0;

    const auto& devicePath = state.deviceList[hidNo].path;

    // A path cut short would name another device, or none.
    if (devicePath.empty() || devicePath.size() >= size)
        return 0;

    std::memcpy (path, devicePath.c_str(), devicePath.size() + 1);
    return static_cast<int> (devicePath.size());
}

namespace
{
// The release as the hardware id spells it (four hexadecimal digits), read as
// decimal from its leading digits: the version queries' reading.
int ReleaseAsDecimalDigits (uint16_t releaseNumber)
{
    char digits[8];
    std::snprintf (digits, sizeof (digits), "%04X", static_cast<unsigned int> (releaseNumber));
    return std::atoi (digits);
}

bool CopyText (const std::string& text, char* destination, unsigned int size)
{
    if (text.size() >= size)
        return false;

    std::memcpy (destination, text.c_str(), text.size() + 1);
    return true;
}
} // namespace

int HIDLINK_CALL HID_GetDeviceIdentity (unsigned int hidNo, char* port, unsigned int portSize, char* serial,
                                        unsigned int serialSize, int* release)
{
    if (port != nullptr && portSize > 0)
        port[0] = '\0';

    if (serial != nullptr && serialSize > 0)
        serial[0] = '\0';

    if (release != nullptr)
        *release = 0;

    if (port == nullptr || portSize == 0 || serial == nullptr || serialSize == 0 || release == nullptr
        || hidNo >= static_cast<unsigned int> (MAX_HID_DEVICES))
        return 0;

    std::string devicePath;

    {
        auto& state = libraryState();
        std::lock_guard<std::mutex> guard (state.tableLock);

        if (state.deviceTypes[hidNo] == DEVICE_TYPE_NONE || hidNo >= state.deviceList.size())
            return 0;

        devicePath = state.deviceList[hidNo].path;
    }

    // Asked of the system outside the table's lock: it may read sysfs or
    // the device database.
    hidos::UsbDeviceIdentity identity;

    if (devicePath.empty() || ! hidos::GetUsbDeviceIdentity (devicePath.c_str(), identity))
        return 0;

    // A text cut short would name another device.
    if (! CopyText (identity.serial, serial, serialSize))
        return 0;

    *release = identity.releaseNumber != 0 ? ReleaseAsDecimalDigits (identity.releaseNumber) : 0;

    if (identity.port.empty() || ! CopyText (identity.port, port, portSize))
        return 0;

    return 1;
}
