// Device arrival and removal: the library window's procedure decides which
// device-change events deserve a rescan, and the change check compares the
// device types before and after it to tell the client which HID numbers
// gained or lost a device.
#include "DeviceChanges.h"

#include "DeviceTable.h"
#include "LibraryState.h"

namespace
{

const hidos::DeviceBroadcastHeader* RecordOf (intptr_t lParam)
{
    return reinterpret_cast<const hidos::DeviceBroadcastHeader*> (lParam);
}

bool IsInterfaceRecord (const hidos::DeviceBroadcastHeader* record)
{
    return record != nullptr && record->deviceType == hidos::DBT_DEVTYP_DEVICEINTERFACE;
}

bool IsUsbInterfaceRecord (const hidos::DeviceBroadcastHeader* record)
{
    if (! IsInterfaceRecord (record))
        return false;

    const auto* interfaceRecord = reinterpret_cast<const hidos::DeviceBroadcastInterface*> (record);
    return hidos::guidsEqual (interfaceRecord->classGuid, hidos::GUID_DEVINTERFACE_USB_DEVICE);
}

void OnDeviceChange (uintptr_t event, intptr_t lParam)
{
    switch (event)
    {
        case hidos::DBT_DEVNODES_CHANGED:
            PostDeviceChanges();
            break;

        case hidos::DBT_DEVICEARRIVAL:
            if (IsUsbInterfaceRecord (RecordOf (lParam)))
                PostDeviceChanges();
            break;

        // Any interface going away counts, whatever its class.
        case hidos::DBT_DEVICEQUERYREMOVE:
        case hidos::DBT_DEVICEREMOVEPENDING:
        case hidos::DBT_DEVICEREMOVECOMPLETE:
            if (IsInterfaceRecord (RecordOf (lParam)))
                PostDeviceChanges();
            break;

        default:
            break;
    }
}

} // namespace

//==============================================================================
intptr_t PLATFORM_CALLBACK LibraryWindowProcedure (WindowHandle window, MessageCode message, uintptr_t wParam, intptr_t lParam)
{
    if (message == PLATFORM_WM_DEVICECHANGE)
        OnDeviceChange (wParam, lParam);

    return platformDefaultWindowProcedure (window, message, wParam, lParam);
}

void RegisterForUsbNotifications()
{
    auto& state = libraryState();

    // Without a registration the node-change broadcasts still arrive.
    if (state.libraryWindow != nullptr)
        state.notificationHandle = hidos::RegisterUsbNotifications (state.libraryWindow);
}

void PostDeviceChanges()
{
    auto& state = libraryState();
    std::lock_guard<std::mutex> guard (state.tableLock);

    // An incremental rescan has already stopped the reader of a vanished
    // device, so its last input message is queued before the removal.
    RescanDevices();

    const WindowHandle window = state.clientWindow.load();
    const uint32_t arrival = state.arrivalMessage.load();
    const uint32_t removal = state.removalMessage.load();

    for (int hidNo = 0; hidNo < MAX_HID_DEVICES; ++hidNo)
    {
        const bool holdsDevice = state.deviceTypes[hidNo] != DEVICE_TYPE_NONE;
        const bool heldDevice = state.previousDeviceTypes[hidNo] != DEVICE_TYPE_NONE;

        if (holdsDevice && ! heldDevice && window != nullptr && arrival != 0)
            hidos::PostMessageTo (window, arrival, static_cast<uintptr_t> (hidNo), 0);
        else if (! holdsDevice && heldDevice && window != nullptr && removal != 0)
            hidos::PostMessageTo (window, removal, static_cast<uintptr_t> (hidNo), 0);

        state.previousDeviceTypes[hidNo] = state.deviceTypes[hidNo];
    }
}
