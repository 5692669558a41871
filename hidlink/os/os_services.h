// The device services the library's logic relies on: HID interface
// enumeration, device files with overlapped reads, HID capabilities, device
// change notifications, posted messages, the single-client lock and the HID
// module reference. Each system (and the simulated bus) implements them once;
// the logic sees only the types declared here.
//
// Failures are results. Calls that the system reports through an error code
// return that code; ERROR_NO_MORE_ITEMS ends an enumeration, any other code
// only skips the item asked for.
#pragma once

#include "platform_window.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace hidos
{

//==============================================================================
// Error codes, with the values the system gives them.
constexpr uint32_t OS_SUCCESS = 0;
constexpr uint32_t OS_ERROR_GEN_FAILURE = 31;
constexpr uint32_t OS_ERROR_INSUFFICIENT_BUFFER = 122;
constexpr uint32_t OS_ERROR_NO_MORE_ITEMS = 259;
constexpr uint32_t OS_ERROR_IO_PENDING = 997;

struct Guid
{
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert (sizeof (Guid) == 16, "a GUID is compared as 16 bytes");

inline bool guidsEqual (const Guid& a, const Guid& b)
{
    return std::memcmp (&a, &b, sizeof (Guid)) == 0;
}

// Every USB device, the class the library registers its window for.
constexpr Guid GUID_DEVINTERFACE_USB_DEVICE = { 0xA5DCBF10, 0x6530, 0x11D2, { 0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED } };

//==============================================================================
// Device-change notices: WM_DEVICECHANGE carries an event code in wParam and,
// for the device events, a pointer to a broadcast record in lParam.
constexpr uint32_t DBT_DEVNODES_CHANGED = 0x0007;
constexpr uint32_t DBT_DEVICEARRIVAL = 0x8000;
constexpr uint32_t DBT_DEVICEQUERYREMOVE = 0x8001;
constexpr uint32_t DBT_DEVICEQUERYREMOVEFAILED = 0x8002;
constexpr uint32_t DBT_DEVICEREMOVEPENDING = 0x8003;
constexpr uint32_t DBT_DEVICEREMOVECOMPLETE = 0x8004;

constexpr uint32_t DBT_DEVTYP_VOLUME = 2;
constexpr uint32_t DBT_DEVTYP_DEVICEINTERFACE = 5;

struct DeviceBroadcastHeader
{
    uint32_t size;
    uint32_t deviceType;
    uint32_t reserved;
};

struct DeviceBroadcastInterface
{
    DeviceBroadcastHeader header;
    Guid classGuid;
    char name[1];
};

//==============================================================================
// What the HID parser reports about a device. Field names follow the system's
// records so that the logic reads like the algorithms it implements.
struct HidAttributes
{
    uint32_t Size;
    uint16_t VendorID;
    uint16_t ProductID;
    uint16_t VersionNumber;
};

struct HidCaps
{
    uint16_t Usage;
    uint16_t UsagePage;
    uint16_t InputReportByteLength;
    uint16_t OutputReportByteLength;
    uint16_t FeatureReportByteLength;
    uint16_t NumberLinkCollectionNodes;
    uint16_t NumberInputButtonCaps;
    uint16_t NumberInputValueCaps;
    uint16_t NumberInputDataIndices;
    uint16_t NumberOutputButtonCaps;
    uint16_t NumberOutputValueCaps;
    uint16_t NumberOutputDataIndices;
    uint16_t NumberFeatureButtonCaps;
    uint16_t NumberFeatureValueCaps;
    uint16_t NumberFeatureDataIndices;
};

struct HidValueCaps
{
    uint16_t UsagePage;
    uint8_t ReportID;
    bool IsRange;
    uint16_t LinkCollection;
    uint16_t BitSize;
    uint16_t ReportCount;
    // The usage, or the first usage of a range.
    uint16_t Usage;
    uint16_t UsageMax;
    int32_t LogicalMin;
    int32_t LogicalMax;
};

enum class ReportType
{
    input,
    output
};

//==============================================================================
// Opaque handles; null is the invalid value of each.
struct InterfaceSet;
struct DeviceFile;
struct PreparsedData;
struct OverlappedRead;
struct NotificationRegistration;
struct InstanceLock;
struct HidModule;

// One member of an interface set, valid while the set lives.
struct InterfaceRef
{
    InterfaceSet* set = nullptr;
    uint32_t index = 0;
};

//==============================================================================
// Enumeration of the HID interface class.
Guid GetHidInterfaceGuid();
// The present devices that expose an interface of the class; null on failure.
InterfaceSet* OpenInterfaceSet (const Guid& interfaceClass);
// OS_SUCCESS and the member at index, OS_ERROR_NO_MORE_ITEMS past the last, or another code.
uint32_t EnumInterface (InterfaceSet* set, uint32_t index, InterfaceRef& member);
// The bytes needed for the member's interface path, terminating NUL included; 0 on failure.
uint32_t GetInterfaceDetailSize (const InterfaceRef& member);
// Fills path (bufferSize bytes) with the member's NUL-terminated interface path.
bool GetInterfaceDetail (const InterfaceRef& member, char* path, uint32_t bufferSize);
void CloseInterfaceSet (InterfaceSet* set);

//==============================================================================
// Device files. Neither read nor write gives a handle for the HID queries only.
struct OpenOptions
{
    bool read = false;
    bool write = false;
    bool exclusive = false;
    bool overlapped = false;
};

DeviceFile* OpenDeviceFile (const char* path, const OpenOptions& options);
// Closing a file whose read is still pending completes that read with an error.
void CloseDeviceFile (DeviceFile* file);

PreparsedData* GetPreparsedData (DeviceFile* file);
void FreePreparsedData (PreparsedData* data);
bool GetAttributes (DeviceFile* file, HidAttributes& attributes);
bool GetCaps (PreparsedData* data, HidCaps& caps);
// Fills up to count records for any usage page, link collection and usage;
// count receives the number filled.
void GetValueCaps (ReportType type, HidValueCaps* caps, uint16_t& count, PreparsedData* data);

//==============================================================================
// Overlapped reads. An OverlappedRead is the completion record with its
// auto-reset event; a read signals the event when it completes, with success or not.
OverlappedRead* CreateOverlappedRead();
void DestroyOverlappedRead (OverlappedRead* operation);

enum class ReadStart
{
    complete, // the buffer holds the report
    pending,  // under way; the event is signalled when it ends
    failed    // could not be issued
};

// Clears the record and issues a read of length bytes into buffer. A pending
// read keeps buffer and operation in use until it completes or is retired.
ReadStart StartRead (DeviceFile* file, uint8_t* buffer, uint32_t length, OverlappedRead* operation);
// True when the event was signalled within timeoutMs.
bool WaitForRead (OverlappedRead* operation, uint32_t timeoutMs);
void SignalRead (OverlappedRead* operation);
// Cancels the operation's read if it is still pending and waits until the
// system no longer touches its buffer. Harmless when nothing is pending.
void RetireRead (DeviceFile* file, OverlappedRead* operation);

// Writes length bytes synchronously; written receives the count the system reports.
bool WriteReport (DeviceFile* file, const uint8_t* report, uint32_t length, uint32_t& written);

//==============================================================================
// The USB device a HID interface belongs to: what tells one controller from
// another of its model, whichever of its interfaces is asked.
struct UsbDeviceIdentity
{
    std::string port;           // where it is plugged, as the system names it; empty when unknown
    std::string serial;         // its serial number; empty when it reports none
    uint16_t releaseNumber = 0; // its own release (bcdDevice); 0 when unknown
};

// False when the system knows no device for the path.
bool GetUsbDeviceIdentity (const char* interfacePath, UsbDeviceIdentity& identity);

//==============================================================================
// Device-change notifications for every USB device interface, delivered as
// posted WM_DEVICECHANGE messages to window. Null when the registration fails.
NotificationRegistration* RegisterUsbNotifications (WindowHandle window);
void UnregisterNotifications (NotificationRegistration* registration);

bool PostMessageTo (WindowHandle window, MessageCode message, uintptr_t wParam, intptr_t lParam);

//==============================================================================
// The machine-wide single-client lock. Open succeeds only while some holder
// exists. Create returns a handle even when someone else holds the name; the
// handle then does not own it, and TryAcquire says so. A holder that dies
// without closing cannot leave the name taken.
bool InstanceLockExists (const char* name);
InstanceLock* CreateInstanceLock (const char* name);
bool TryAcquireInstanceLock (InstanceLock* lock);
void CloseInstanceLock (InstanceLock* lock);

// The extra reference on the system's HID module; null when it is missing.
HidModule* LoadHidModule();
void FreeHidModule (HidModule* module);

// Ends the threads the services started of their own and frees what they
// keep, when the shared library is unloaded after its finalisation.
void ReleaseServicesAtUnload();

} // namespace hidos
