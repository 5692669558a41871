#include "HidUtil.h"

#include "HidSession.h"

#include "os/LoadedHidlink.h"

#include <hidlink.h>

#include <algorithm>

namespace
{
// Indexed by model code; 0 is matched by no device.
constexpr int deviceTypeTable[] = { 0, 9, 13, 11 };
constexpr int deviceTypeTableSize = static_cast<int> (sizeof (deviceTypeTable) / sizeof (deviceTypeTable[0]));

// HID_GetFirmwareVersion writes up to two values whatever count it is given.
constexpr int FIRMWARE_VERSION_SLOTS = 2;
} // namespace

int deviceTypeForModel (int model)
{
    if (model < 0 || model >= deviceTypeTableSize)
        return 0;

    return deviceTypeTable[model];
}

HidUtil* HidUtil::current = nullptr;

HidUtil::~HidUtil()
{
    close();
}

bool HidUtil::open (HidHandler* newOwner, int newModel, int newOnlyHidNo)
{
    if (current != nullptr || HidSession::current != nullptr)
        return false;

    current = this;
    owner = newOwner;
    model = newModel;
    onlyHidNo = newOnlyHidNo;

    instance = platformProgramModule();

    if (instance == nullptr)
    {
        close();
        return false;
    }

    // A class left registered by an earlier open of this module is fine to reuse.
    platformRegisterClass (HID_WINDOW_CLASS, instance, windowProcedure);
    window = platformCreateHiddenWindow (HID_WINDOW_CLASS, HID_WINDOW_CLASS, instance);

    if (window == nullptr)
    {
        close();
        return false;
    }

    HID_Initialize (instance);
    HID_SetCallback (window, HID_MSG_INPUT, HID_MSG_ARRIVED, HID_MSG_REMOVED);
    HID_Start();
    return true;
}

bool HidUtil::open (HidSession& sessionToJoin, HidHandler* newOwner, int newModel, int newOnlyHidNo)
{
    close();

    if (! sessionToJoin.isOpen() || newOnlyHidNo < 0)
        return false;

    session = &sessionToJoin;
    owner = newOwner;
    model = newModel;
    onlyHidNo = newOnlyHidNo;
    window = sessionToJoin.getWindow();
    session->join (this);
    return true;
}

void HidUtil::close()
{
    forgetDevice();
    owner = nullptr;

    // The session's library and window stay for its other bridges.
    if (session != nullptr)
    {
        session->leave (this);
        session = nullptr;
        window = nullptr;
        return;
    }

    if (current == this)
        current = nullptr;

    if (window != nullptr)
    {
        // hidlink's readers have ended and nothing more is posted once these return.
        HID_Stop();
        HID_SetCallback (nullptr, 0, 0, 0);
        HID_Finalize();
        platformDestroyWindow (window);
        window = nullptr;
    }

    if (instance != nullptr)
    {
        platformUnregisterClass (HID_WINDOW_CLASS, instance);
        instance = nullptr;
    }
}

bool HidUtil::forgetDevice()
{
    return hidNo.exchange (-1) >= 0;
}

bool HidUtil::findDevice()
{
    if (hidNo >= 0)
        return true;

    int hidNumbers[HID_NUMBER_COUNT] = {};
    const int count = std::clamp (HID_EnumHIDno (hidNumbers), 0, HID_NUMBER_COUNT);
    const int wantedType = deviceTypeForModel (model);

    for (int i = 0; i < count; ++i)
    {
        if (onlyHidNo >= 0 && hidNumbers[i] != onlyHidNo)
            continue;

        if (HID_GetDeviceType (static_cast<unsigned int> (hidNumbers[i])) == wantedType)
        {
            hidNo = hidNumbers[i];
            return true;
        }
    }

    forgetDevice();
    return false;
}

bool HidUtil::readDevicePath (char* path, unsigned int size) const
{
    const int device = hidNo;

    if (path == nullptr || size == 0 || device < 0)
        return false;

    // Asked of the loaded library at run time: the window program imports only
    // the calls every build of the library offers.
    const auto found = devicePathFromLoadedHidlink (device);

    if (found.empty() || found.size() >= size)
        return false;

    std::copy (found.begin(), found.end(), path);
    path[found.size()] = '\0';
    return true;
}

int HidUtil::readFirmwareVersion()
{
    if (hidNo < 0)
        return 0;

    // Its own USB device's release, asked of the loaded library at run time.
    // Only where the library cannot tell it (an older library, or a system
    // whose device tree has nothing above the HID device, as Wine's) is it
    // asked by device type, which with two controllers of the model may give
    // the other one's.
    const int release = identityFromLoadedHidlink (hidNo).release;

    if (release > 0)
        return release;

    int versions[FIRMWARE_VERSION_SLOTS] = {};
    HID_GetFirmwareVersion (deviceTypeForModel (model), versions, 1);
    return versions[0];
}

int HidUtil::readInput (uint8_t* buffer, int length)
{
    const int device = hidNo;

    if (buffer == nullptr || length <= 0 || device < 0)
        return 0;

    int count = length;
    HID_Input (device, buffer, &count);
    return std::clamp (count, 0, length);
}

bool HidUtil::writeOutput (const uint8_t* data, int length)
{
    const int device = hidNo;

    if (data == nullptr || length <= 0 || device < 0)
        return false;

    return HID_Write (device, data, static_cast<unsigned int> (length)) != 0;
}

intptr_t PLATFORM_CALLBACK HidUtil::windowProcedure (WindowHandle window, MessageCode message, uintptr_t wParam, intptr_t lParam)
{
    if (auto* util = current)
        util->handleMessage (message, wParam);
    else if (auto* shared = HidSession::current)
        shared->dispatch (message, wParam);

    return platformDefaultWindowProcedure (window, message, wParam, lParam);
}

void HidUtil::handleMessage (MessageCode message, uintptr_t wParam)
{
    const auto isDeviceInUse = [this, wParam] { return hidNo >= 0 && wParam == static_cast<uintptr_t> (hidNo.load()); };

    switch (message)
    {
        case HID_MSG_REMOVED:
            if (isDeviceInUse() && forgetDevice() && owner != nullptr)
                owner->hidDeviceRemoved();
            break;

        case HID_MSG_ARRIVED:
            // Any arrival only starts a new search: the first device of
            // the model in HID-number order is taken, whichever arrived.
            if (hidNo < 0 && findDevice() && owner != nullptr)
                owner->hidDeviceArrived();
            break;

        case HID_MSG_INPUT:
            if (isDeviceInUse() && owner != nullptr)
                owner->hidInputChanged();
            break;

        default:
            break;
    }
}
