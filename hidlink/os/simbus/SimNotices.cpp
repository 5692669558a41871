// The device-change notices of the simulated bus: the records a notice points
// at and the windows it is posted to, as the system posts them.
#include "SimBusImpl.h"

#include <algorithm>

namespace kvxsim
{

namespace
{

// {4D1E55B2-F16F-11CF-88CB-001111000030}, the HID interface class.
constexpr hidos::Guid hidClassGuid = { 0x4D1E55B2, 0xF16F, 0x11CF, { 0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30 } };

// Records posted with notices live for the whole process, as the messages that
// point at them may be dispatched at any later time.
const hidos::DeviceBroadcastInterface usbInterfaceRecord = {
    { sizeof (hidos::DeviceBroadcastInterface), hidos::DBT_DEVTYP_DEVICEINTERFACE, 0 }, hidos::GUID_DEVINTERFACE_USB_DEVICE, { 0 }
};
const hidos::DeviceBroadcastInterface hidInterfaceRecord = {
    { sizeof (hidos::DeviceBroadcastInterface), hidos::DBT_DEVTYP_DEVICEINTERFACE, 0 }, hidClassGuid, { 0 }
};
const hidos::DeviceBroadcastHeader volumeRecord = { sizeof (hidos::DeviceBroadcastHeader), hidos::DBT_DEVTYP_VOLUME, 0 };

} // namespace

const void* broadcastRecordFor (BroadcastRecord record)
{
    switch (record)
    {
        case BroadcastRecord::usbInterface: return &usbInterfaceRecord;
        case BroadcastRecord::hidInterface: return &hidInterfaceRecord;
        case BroadcastRecord::volume: return &volumeRecord;
        case BroadcastRecord::none: break;
    }

    return nullptr;
}

//==============================================================================
void SimBus::Impl::postToBroadcastWindows (uint32_t event)
{
    // A window that no longer exists drops out of the broadcasts.
    broadcastWindows.erase (std::remove_if (broadcastWindows.begin(), broadcastWindows.end(),
                                            [event] (WindowHandle window) { return ! platformPostMessage (window, PLATFORM_WM_DEVICECHANGE, event, 0); }),
                            broadcastWindows.end());
}

void SimBus::Impl::postToRegistrations (uint32_t event, const void* record)
{
    for (auto* registration : registrations)
        platformPostMessage (registration->window, PLATFORM_WM_DEVICECHANGE, event, reinterpret_cast<intptr_t> (record));
}

} // namespace kvxsim
