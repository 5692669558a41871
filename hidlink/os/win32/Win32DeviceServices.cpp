// The device services of the product library on Windows: HID interfaces come
// from SetupAPI, devices are files opened with CreateFileA, the HID parser is
// HID.DLL's, reads are overlapped with an auto-reset event, device changes
// reach the library window as WM_DEVICECHANGE, and the single-client lock is
// a named mutex.
#ifdef _WIN32

#include "../os_services.h"
#include "Win32Module.h"

#include <windows.h>
#include <dbt.h>
// mingw's HID headers declare the functions without C linkage.
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}
#include <setupapi.h>
#include <cfgmgr32.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

static_assert (sizeof (GUID) == sizeof (hidos::Guid), "the library's GUID is the system's");

struct hidos::InterfaceSet
{
    HDEVINFO set = INVALID_HANDLE_VALUE;
    GUID interfaceClass = {};
};

struct hidos::DeviceFile
{
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool overlapped = false;
};

// The completion record of a read with its auto-reset event. A read that is
// still pending keeps the record, its file and its buffer in use.
struct hidos::OverlappedRead
{
    OVERLAPPED overlapped = {};
    HANDLE event = nullptr;
    HANDLE pendingHandle = INVALID_HANDLE_VALUE;
    // While a record exists a reader thread may run the library's code, so
    // the record holds the library loaded; see Win32Module.h.
    HMODULE libraryReference = nullptr;
};

struct hidos::InstanceLock
{
    HANDLE mutex = nullptr;
};

struct hidos::HidModule
{
    HMODULE module = nullptr;
};

namespace hidos
{

namespace
{

GUID toSystemGuid (const Guid& guid)
{
    GUID copy;
    std::memcpy (&copy, &guid, sizeof (copy));
    return copy;
}

bool interfaceAt (const InterfaceRef& member, SP_DEVICE_INTERFACE_DATA& data)
{
    data = {};
    data.cbSize = sizeof (data);
    return member.set != nullptr
        && SetupDiEnumDeviceInterfaces (member.set->set, nullptr, &member.set->interfaceClass, member.index, &data) != FALSE;
}

// The detail record's size for the member, 0 when the system gives none.
DWORD detailRecordSize (const InterfaceRef& member, SP_DEVICE_INTERFACE_DATA& data)
{
    DWORD required = 0;

    if (! interfaceAt (member, data))
        return 0;

    SetupDiGetDeviceInterfaceDetailA (member.set->set, &data, nullptr, 0, &required, nullptr);
    return required > offsetof (SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) ? required : 0;
}

} // namespace

//==============================================================================
Guid GetHidInterfaceGuid()
{
    GUID guid;
    HidD_GetHidGuid (&guid);
    Guid copy;
    std::memcpy (&copy, &guid, sizeof (copy));
    return copy;
}

InterfaceSet* OpenInterfaceSet (const Guid& interfaceClass)
{
    const GUID systemGuid = toSystemGuid (interfaceClass);
    const HDEVINFO set = SetupDiGetClassDevsA (&systemGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);

    if (set == INVALID_HANDLE_VALUE)
        return nullptr;

    auto* opened = new (std::nothrow) InterfaceSet();

    if (opened == nullptr)
    {
        SetupDiDestroyDeviceInfoList (set);
        return nullptr;
    }

    opened->set = set;
    opened->interfaceClass = systemGuid;
    return opened;
}

uint32_t EnumInterface (InterfaceSet* set, uint32_t index, InterfaceRef& member)
{
    if (set == nullptr)
        return OS_ERROR_GEN_FAILURE;

    SP_DEVICE_INTERFACE_DATA data = {};
    data.cbSize = sizeof (data);

    if (! SetupDiEnumDeviceInterfaces (set->set, nullptr, &set->interfaceClass, index, &data))
    {
        const DWORD error = GetLastError();
        return error != ERROR_SUCCESS ? error : OS_ERROR_GEN_FAILURE;
    }

    member.set = set;
    member.index = index;
    return OS_SUCCESS;
}

uint32_t GetInterfaceDetailSize (const InterfaceRef& member)
{
    SP_DEVICE_INTERFACE_DATA data;
    const DWORD recordSize = detailRecordSize (member, data);
    return recordSize != 0 ? static_cast<uint32_t> (recordSize - offsetof (SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath)) : 0;
}

bool GetInterfaceDetail (const InterfaceRef& member, char* path, uint32_t bufferSize)
{
    SP_DEVICE_INTERFACE_DATA data;
    const DWORD recordSize = detailRecordSize (member, data);

    if (recordSize == 0 || path == nullptr)
        return false;

    const size_t pathBytes = recordSize - offsetof (SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);

    if (bufferSize < pathBytes)
        return false;

    // The record's size field holds the size of the fixed part only, as the
    // system checks it; the path fills the rest of the buffer.
    std::unique_ptr<uint8_t[]> buffer (new (std::nothrow) uint8_t[std::max<size_t> (recordSize, sizeof (SP_DEVICE_INTERFACE_DETAIL_DATA_A))]);

    if (buffer == nullptr)
        return false;

    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*> (buffer.get());
    detail->cbSize = sizeof (SP_DEVICE_INTERFACE_DETAIL_DATA_A);

    if (! SetupDiGetDeviceInterfaceDetailA (member.set->set, &data, detail, recordSize, nullptr, nullptr))
        return false;

    std::memcpy (path, detail->DevicePath, pathBytes);
    path[pathBytes - 1] = '\0';
    return true;
}

void CloseInterfaceSet (InterfaceSet* set)
{
    if (set == nullptr)
        return;

    SetupDiDestroyDeviceInfoList (set->set);
    delete set;
}

//==============================================================================
DeviceFile* OpenDeviceFile (const char* path, const OpenOptions& options)
{
    if (path == nullptr)
        return nullptr;

    const DWORD access = (options.read ? GENERIC_READ : 0) | (options.write ? GENERIC_WRITE : 0);
    const DWORD share = options.exclusive ? 0 : (FILE_SHARE_READ | FILE_SHARE_WRITE);
    const DWORD flags = options.overlapped ? FILE_FLAG_OVERLAPPED : 0;
    const HANDLE handle = CreateFileA (path, access, share, nullptr, OPEN_EXISTING, flags, nullptr);

    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;

    auto* file = new (std::nothrow) DeviceFile();

    if (file == nullptr)
    {
        CloseHandle (handle);
        return nullptr;
    }

    file->handle = handle;
    file->overlapped = options.overlapped;
    return file;
}

void CloseDeviceFile (DeviceFile* file)
{
    if (file == nullptr)
        return;

    CloseHandle (file->handle);
    delete file;
}

PreparsedData* GetPreparsedData (DeviceFile* file)
{
    PHIDP_PREPARSED_DATA data = nullptr;

    if (file == nullptr || ! HidD_GetPreparsedData (file->handle, &data))
        return nullptr;

    return reinterpret_cast<PreparsedData*> (data);
}

void FreePreparsedData (PreparsedData* data)
{
    if (data != nullptr)
        HidD_FreePreparsedData (reinterpret_cast<PHIDP_PREPARSED_DATA> (data));
}

bool GetAttributes (DeviceFile* file, HidAttributes& attributes)
{
    HIDD_ATTRIBUTES system = {};
    system.Size = sizeof (system);

    if (file == nullptr || ! HidD_GetAttributes (file->handle, &system))
        return false;

    attributes.Size = sizeof (HidAttributes);
    attributes.VendorID = system.VendorID;
    attributes.ProductID = system.ProductID;
    attributes.VersionNumber = system.VersionNumber;
    return true;
}

bool GetCaps (PreparsedData* data, HidCaps& caps)
{
    HIDP_CAPS system = {};

    // The HID parser's statuses carry its facility code, so success is not 0
    // and every failure is non-zero too: only success means a filled record.
    if (data == nullptr || HidP_GetCaps (reinterpret_cast<PHIDP_PREPARSED_DATA> (data), &system) != HIDP_STATUS_SUCCESS)
        return false;

    caps = HidCaps();
    caps.Usage = system.Usage;
    caps.UsagePage = system.UsagePage;
    caps.InputReportByteLength = system.InputReportByteLength;
    caps.OutputReportByteLength = system.OutputReportByteLength;
    caps.FeatureReportByteLength = system.FeatureReportByteLength;
    caps.NumberLinkCollectionNodes = system.NumberLinkCollectionNodes;
    caps.NumberInputButtonCaps = system.NumberInputButtonCaps;
    caps.NumberInputValueCaps = system.NumberInputValueCaps;
    caps.NumberInputDataIndices = system.NumberInputDataIndices;
    caps.NumberOutputButtonCaps = system.NumberOutputButtonCaps;
    caps.NumberOutputValueCaps = system.NumberOutputValueCaps;
    caps.NumberOutputDataIndices = system.NumberOutputDataIndices;
    caps.NumberFeatureButtonCaps = system.NumberFeatureButtonCaps;
    caps.NumberFeatureValueCaps = system.NumberFeatureValueCaps;
    caps.NumberFeatureDataIndices = system.NumberFeatureDataIndices;
    return true;
}

void GetValueCaps (ReportType type, HidValueCaps* caps, uint16_t& count, PreparsedData* data)
{
    if (data == nullptr || caps == nullptr || count == 0)
    {
        count = 0;
        return;
    }

    std::vector<HIDP_VALUE_CAPS> system (count);
    USHORT filled = count;

    // The status is not looked at: the count says what was filled.
    HidP_GetSpecificValueCaps (type == ReportType::input ? HidP_Input : HidP_Output, 0, 0, 0,
                               system.data(), &filled, reinterpret_cast<PHIDP_PREPARSED_DATA> (data));
    filled = std::min<USHORT> (filled, count);

    for (USHORT i = 0; i < filled; ++i)
    {
        const HIDP_VALUE_CAPS& source = system[i];
        HidValueCaps& target = caps[i];
        target = HidValueCaps();
        target.UsagePage = source.UsagePage;
        target.ReportID = source.ReportID;
        target.IsRange = source.IsRange != FALSE;
        target.LinkCollection = source.LinkCollection;
        target.BitSize = source.BitSize;
        target.ReportCount = source.ReportCount;
        target.Usage = source.IsRange ? source.Range.UsageMin : source.NotRange.Usage;
        target.UsageMax = source.IsRange ? source.Range.UsageMax : source.NotRange.Usage;
        target.LogicalMin = source.LogicalMin;
        target.LogicalMax = source.LogicalMax;
    }

    count = filled;
}

//==============================================================================
OverlappedRead* CreateOverlappedRead()
{
    auto* operation = new (std::nothrow) OverlappedRead();

    if (operation == nullptr)
        return nullptr;

    operation->event = CreateEventA (nullptr, FALSE, FALSE, nullptr);

    if (operation->event == nullptr)
    {
        delete operation;
        return nullptr;
    }

    operation->libraryReference = win32::ReferenceLibraryModule();
    return operation;
}

void DestroyOverlappedRead (OverlappedRead* operation)
{
    if (operation == nullptr)
        return;

    CloseHandle (operation->event);
    const HMODULE reference = operation->libraryReference;
    delete operation;
    win32::ReleaseLibraryModule (reference);
}

ReadStart StartRead (DeviceFile* file, uint8_t* buffer, uint32_t length, OverlappedRead* operation)
{
    if (operation == nullptr)
        return ReadStart::failed;

    operation->overlapped = {};
    operation->overlapped.hEvent = operation->event;
    operation->pendingHandle = INVALID_HANDLE_VALUE;

    if (file == nullptr || buffer == nullptr || length == 0)
        return ReadStart::failed;

    DWORD got = 0;

    if (ReadFile (file->handle, buffer, length, &got, &operation->overlapped))
        return ReadStart::complete;

    if (GetLastError() != ERROR_IO_PENDING)
        return ReadStart::failed;

    operation->pendingHandle = file->handle;
    return ReadStart::pending;
}

bool WaitForRead (OverlappedRead* operation, uint32_t timeoutMs)
{
    if (operation == nullptr || WaitForSingleObject (operation->event, timeoutMs) != WAIT_OBJECT_0)
        return false;

    // A wake from SignalRead leaves a read under way; only the system's
    // completion ends it.
    if (operation->pendingHandle != INVALID_HANDLE_VALUE && HasOverlappedIoCompleted (&operation->overlapped))
        operation->pendingHandle = INVALID_HANDLE_VALUE;

    return true;
}

void SignalRead (OverlappedRead* operation)
{
    if (operation != nullptr)
        SetEvent (operation->event);
}

void RetireRead (DeviceFile*, OverlappedRead* operation)
{
    if (operation == nullptr || operation->pendingHandle == INVALID_HANDLE_VALUE)
        return;

    // The system writes into the buffer until the read has completed, so
    // cancel it and wait for the completion, which comes promptly after a cancel.
    DWORD got = 0;
    CancelIoEx (operation->pendingHandle, &operation->overlapped);
    GetOverlappedResult (operation->pendingHandle, &operation->overlapped, &got, TRUE);
    operation->pendingHandle = INVALID_HANDLE_VALUE;
}

bool WriteReport (DeviceFile* file, const uint8_t* report, uint32_t length, uint32_t& written)
{
    written = 0;

    if (file == nullptr || report == nullptr)
        return false;

    DWORD sent = 0;

    if (! file->overlapped)
    {
        if (! WriteFile (file->handle, report, length, &sent, nullptr))
            return false;

        written = sent;
        return true;
    }

    // A handle opened for overlapped I/O needs a record even for a write that
    // is waited for at once.
    OVERLAPPED overlapped = {};
    overlapped.hEvent = CreateEventA (nullptr, TRUE, FALSE, nullptr);

    if (overlapped.hEvent == nullptr)
        return false;

    bool done = WriteFile (file->handle, report, length, &sent, &overlapped) != FALSE;

    if (! done && GetLastError() == ERROR_IO_PENDING)
        done = GetOverlappedResult (file->handle, &overlapped, &sent, TRUE) != FALSE;

    CloseHandle (overlapped.hEvent);

    if (done)
        written = sent;

    return done;
}

//==============================================================================
NotificationRegistration* RegisterUsbNotifications (WindowHandle window)
{
    if (window == nullptr)
        return nullptr;

    DEV_BROADCAST_DEVICEINTERFACE_A filter = {};
    filter.dbcc_size = sizeof (filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = toSystemGuid (GUID_DEVINTERFACE_USB_DEVICE);

    return static_cast<NotificationRegistration*> (
        RegisterDeviceNotificationA (window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE));
}

void UnregisterNotifications (NotificationRegistration* registration)
{
    if (registration != nullptr)
        UnregisterDeviceNotification (static_cast<HDEVNOTIFY> (registration));
}

namespace
{
// A device instance id is at most this long (MAX_DEVICE_ID_LEN), with its end.
constexpr ULONG INSTANCE_ID_CAPACITY = 201;
constexpr const char* REVISION_PART = "&REV_";
constexpr const char* FUNCTION_PART = "&MI_";

std::string instanceIdOf (DEVINST node)
{
    char id[INSTANCE_ID_CAPACITY] = {};
    return CM_Get_Device_IDA (node, id, INSTANCE_ID_CAPACITY - 1, 0) == CR_SUCCESS ? std::string (id) : std::string();
}

// The node's hardware ids, most specific first, upper-cased.
std::vector<std::string> hardwareIdsOf (DEVINST node)
{
    ULONG size = 0;
    std::vector<std::string> ids;

    if (CM_Get_DevNode_Registry_PropertyA (node, CM_DRP_HARDWAREID, nullptr, nullptr, &size, 0) != CR_BUFFER_SMALL || size == 0)
        return ids;

    std::vector<char> buffer (size + 2, '\0');

    if (CM_Get_DevNode_Registry_PropertyA (node, CM_DRP_HARDWAREID, nullptr, buffer.data(), &size, 0) != CR_SUCCESS)
        return ids;

    for (const char* id = buffer.data(); *id != '\0' && id < buffer.data() + buffer.size(); id += std::strlen (id) + 1)
    {
        std::string text (id);
        std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return static_cast<char> (std::toupper (c)); });
        ids.push_back (text);
    }

    return ids;
}

// The four hexadecimal digits after REV_ of the node's first hardware id.
bool releaseOf (const std::vector<std::string>& ids, uint16_t& release)
{
    for (const auto& id : ids)
    {
        const auto at = id.find (REVISION_PART);

        if (at == std::string::npos || id.size() < at + std::strlen (REVISION_PART) + 4)
            continue;

        const std::string digits = id.substr (at + std::strlen (REVISION_PART), 4);

        if (digits.find_first_not_of ("0123456789ABCDEF") != std::string::npos)
            continue;

        release = static_cast<uint16_t> (std::strtoul (digits.c_str(), nullptr, 16));
        return true;
    }

    return false;
}

bool isFunctionOfComposite (const std::vector<std::string>& ids)
{
    return ! ids.empty() && ids.front().find (FUNCTION_PART) != std::string::npos;
}
} // namespace

bool GetUsbDeviceIdentity (const char* interfacePath, UsbDeviceIdentity& identity)
{
    if (interfacePath == nullptr)
        return false;

    const HDEVINFO set = SetupDiCreateDeviceInfoList (nullptr, nullptr);

    if (set == INVALID_HANDLE_VALUE)
        return false;

    SP_DEVICE_INTERFACE_DATA interfaceData = {};
    interfaceData.cbSize = sizeof (interfaceData);
    SP_DEVINFO_DATA deviceData = {};
    deviceData.cbSize = sizeof (deviceData);
    DWORD needed = 0;
    bool found = false;

    if (SetupDiOpenDeviceInterfaceA (set, interfacePath, 0, &interfaceData))
    {
        SetupDiGetDeviceInterfaceDetailA (set, &interfaceData, nullptr, 0, &needed, nullptr);

        if (needed >= sizeof (SP_DEVICE_INTERFACE_DETAIL_DATA_A))
        {
            std::vector<char> detailBytes (needed, '\0');
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*> (detailBytes.data());
            detail->cbSize = sizeof (SP_DEVICE_INTERFACE_DETAIL_DATA_A);
            found = SetupDiGetDeviceInterfaceDetailA (set, &interfaceData, detail, needed, nullptr, &deviceData) && deviceData.DevInst != 0;
        }
    }

    SetupDiDestroyDeviceInfoList (set);

    if (! found)
        return false;

    // Above the HID device stands the USB device, or, for a composite
    // device, the function the hub's driver made of one of its interfaces,
    // whose own parent is the device. The device's instance id stays the
    // same across a restart on one port; a device with a serial number keeps
    // it on every port, and it is then the id's last part.
    DEVINST usbNode = 0;

    if (CM_Get_Parent (&usbNode, deviceData.DevInst, 0) != CR_SUCCESS || usbNode == 0)
        return true;

    auto ids = hardwareIdsOf (usbNode);
    DEVINST above = 0;

    if (isFunctionOfComposite (ids) && CM_Get_Parent (&above, usbNode, 0) == CR_SUCCESS && above != 0)
    {
        usbNode = above;
        ids = hardwareIdsOf (usbNode);
    }

    // Where the parent tells no release (a bus of another kind), the HID
    // device's own ids may.
    if (! releaseOf (ids, identity.releaseNumber))
        releaseOf (hardwareIdsOf (deviceData.DevInst), identity.releaseNumber);

    identity.port = instanceIdOf (usbNode);
    const auto lastSeparator = identity.port.find_last_of ('\\');

    if (identity.port.compare (0, 4, "USB\\") == 0 && lastSeparator != std::string::npos
        && identity.port.find ('&', lastSeparator) == std::string::npos)
        identity.serial = identity.port.substr (lastSeparator + 1);

    return true;
}

//==============================================================================
bool PostMessageTo (WindowHandle window, MessageCode message, uintptr_t wParam, intptr_t lParam)
{
    return window != nullptr && PostMessageA (window, message, wParam, lParam) != FALSE;
}

//==============================================================================
bool InstanceLockExists (const char* name)
{
    if (name == nullptr)
        return false;

    const HANDLE existing = OpenMutexA (MUTEX_ALL_ACCESS, FALSE, name);

    if (existing == nullptr)
        return false;

    CloseHandle (existing);
    return true;
}

InstanceLock* CreateInstanceLock (const char* name)
{
    if (name == nullptr)
        return nullptr;

    // Even a handle to a mutex that someone else owns is kept: ownership is
    // what TryAcquireInstanceLock decides.
    const HANDLE mutex = CreateMutexA (nullptr, TRUE, name);

    if (mutex == nullptr)
        return nullptr;

    auto* lock = new (std::nothrow) InstanceLock();

    if (lock == nullptr)
    {
        CloseHandle (mutex);
        return nullptr;
    }

    lock->mutex = mutex;
    return lock;
}

bool TryAcquireInstanceLock (InstanceLock* lock)
{
    if (lock == nullptr)
        return false;

    // A holder that died leaves the mutex abandoned, which counts as acquired.
    const DWORD result = WaitForSingleObject (lock->mutex, 0);
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

void CloseInstanceLock (InstanceLock* lock)
{
    if (lock == nullptr)
        return;

    // Closed without a release: the name lives as long as any handle does.
    CloseHandle (lock->mutex);
    delete lock;
}

HidModule* LoadHidModule()
{
    // From the system folder only, never through the search path, so that a
    // planted HID.DLL beside the program is not loaded.
    const HMODULE module = LoadLibraryExA ("HID.DLL", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);

    if (module == nullptr)
        return nullptr;

    auto* held = new (std::nothrow) HidModule();

    if (held == nullptr)
    {
        FreeLibrary (module);
        return nullptr;
    }

    held->module = module;
    return held;
}

void FreeHidModule (HidModule* module)
{
    if (module == nullptr)
        return;

    // Unloading another library from inside the loader's detach call is not
    // allowed; the process is ending or the library going, so the reference
    // is left to the system then.
    if (! win32::LibraryIsDetaching())
        FreeLibrary (module->module);

    delete module;
}

} // namespace hidos

#endif
