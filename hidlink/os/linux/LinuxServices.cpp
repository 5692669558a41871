// The device services of the product library on Linux.
//
// NOTE: this implementation does not reach any hardware yet. Its interface
// set is always empty, so the library enumerates no devices, opens nothing
// and receives no device-change notices; the hidraw and udev services replace
// it. What does work already: posted messages, the single-client lock and the
// read events, which need no device.
#include "os_services.h"

#include "../common/AbstractSocketLock.h"
#include "../common/AutoResetEvent.h"

#include <new>

struct hidos::InterfaceSet
{
};

struct hidos::OverlappedRead
{
    AutoResetEvent event;
};

struct hidos::InstanceLock
{
    int descriptor = -1;
};

struct hidos::HidModule
{
};

namespace hidos
{

namespace
{

// The HID interface class GUID {4D1E55B2-F16F-11CF-88CB-001111000030}.
constexpr Guid hidInterfaceGuid = { 0x4D1E55B2, 0xF16F, 0x11CF, { 0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30 } };

} // namespace

Guid GetHidInterfaceGuid()
{
    return hidInterfaceGuid;
}

InterfaceSet* OpenInterfaceSet (const Guid&)
{
    return new (std::nothrow) InterfaceSet();
}

uint32_t EnumInterface (InterfaceSet*, uint32_t, InterfaceRef&)
{
    return OS_ERROR_NO_MORE_ITEMS;
}

uint32_t GetInterfaceDetailSize (const InterfaceRef&)
{
    return 0;
}

bool GetInterfaceDetail (const InterfaceRef&, char*, uint32_t)
{
    return false;
}

void CloseInterfaceSet (InterfaceSet* set)
{
    delete set;
}

//==============================================================================
DeviceFile* OpenDeviceFile (const char*, const OpenOptions&)
{
    return nullptr;
}

void CloseDeviceFile (DeviceFile*)
{
}

PreparsedData* GetPreparsedData (DeviceFile*)
{
    return nullptr;
}

void FreePreparsedData (PreparsedData*)
{
}

bool GetAttributes (DeviceFile*, HidAttributes&)
{
    return false;
}

bool GetCaps (PreparsedData*, HidCaps&)
{
    return false;
}

void GetValueCaps (ReportType, HidValueCaps*, uint16_t& count, PreparsedData*)
{
    count = 0;
}

//==============================================================================
OverlappedRead* CreateOverlappedRead()
{
    return new (std::nothrow) OverlappedRead();
}

void DestroyOverlappedRead (OverlappedRead* operation)
{
    delete operation;
}

ReadStart StartRead (DeviceFile*, uint8_t*, uint32_t, OverlappedRead*)
{
    return ReadStart::failed;
}

bool WaitForRead (OverlappedRead* operation, uint32_t timeoutMs)
{
    return operation != nullptr && operation->event.wait (timeoutMs);
}

void SignalRead (OverlappedRead* operation)
{
    if (operation != nullptr)
        operation->event.set();
}

void RetireRead (DeviceFile*, OverlappedRead*)
{
}

bool WriteReport (DeviceFile*, const uint8_t*, uint32_t, uint32_t& written)
{
    written = 0;
    return false;
}

//==============================================================================
NotificationRegistration* RegisterUsbNotifications (WindowHandle)
{
    return nullptr;
}

void UnregisterNotifications (NotificationRegistration*)
{
}

bool PostMessageTo (WindowHandle window, MessageCode message, uintptr_t wParam, intptr_t lParam)
{
    return platformPostMessage (window, message, wParam, lParam);
}

//==============================================================================
bool InstanceLockExists (const char* name)
{
    return name != nullptr && abstractNameInUse (name);
}

InstanceLock* CreateInstanceLock (const char* name)
{
    if (name == nullptr)
        return nullptr;

    auto* lock = new (std::nothrow) InstanceLock();

    if (lock != nullptr)
        lock->descriptor = bindAbstractName (name);

    return lock;
}

bool TryAcquireInstanceLock (InstanceLock* lock)
{
    return lock != nullptr && lock->descriptor >= 0;
}

void CloseInstanceLock (InstanceLock* lock)
{
    if (lock == nullptr)
        return;

    releaseAbstractName (lock->descriptor);
    delete lock;
}

HidModule* LoadHidModule()
{
    // The HID services are part of the kernel here; the reference only
    // records that the library holds them.
    return new (std::nothrow) HidModule();
}

void FreeHidModule (HidModule* module)
{
    delete module;
}

} // namespace hidos
