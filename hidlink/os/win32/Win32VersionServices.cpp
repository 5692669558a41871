// The version services on Windows: the device database through SetupAPI and
// the configuration manager, the Windows directory and version, the registry,
// DirectSound and waveOut (file versions: Win32FileVersions.cpp). Links
// against setupapi, cfgmgr32, advapi32, user32, dsound and winmm; nothing is
// loaded at run time.
#ifdef _WIN32

#include "../os_version_services.h"

#include <windows.h>
#include <cfgmgr32.h>
#include <dsound.h>
#include <mmsystem.h>
#include <setupapi.h>

#include <cstring>
#include <new>

// Driver messages of the multimedia driver kit, which not every SDK ships.
#ifndef DRV_QUERYDEVICEINTERFACE
#define DRV_QUERYDEVICEINTERFACE (DRV_RESERVED + 12)
#endif
#ifndef DRV_QUERYDEVICEINTERFACESIZE
#define DRV_QUERYDEVICEINTERFACESIZE (DRV_RESERVED + 13)
#endif

// visitDirectSoundDevice copies a system GUID byte for byte into a Guid, so a difference in size
// has to stop the build: a larger Guid would read past the source, a smaller one would lose its
// end.
static_assert (sizeof (GUID) == sizeof (hidos::Guid), "the library's GUID is the system's");

namespace hidos
{
//==============================================================================
struct DeviceDatabase
{
    // Owned by the record from OpenDeviceDatabase until CloseDeviceDatabase; a node index is a
    // position in this set.
    HDEVINFO set;
};

namespace
{
// Looks the node up anew on each call, so callers keep only an index. False for a null database or
// an index past the last node, which lets a caller count up from 0 until it fails.
bool nodeAt (DeviceDatabase* database, uint32_t index, SP_DEVINFO_DATA& info)
{
    info = {};
    // SetupAPI checks this size and refuses the structure without it.
    info.cbSize = sizeof (info);
    return database != nullptr && SetupDiEnumDeviceInfo (database->set, index, &info) != FALSE;
}
} // namespace

DeviceDatabase* OpenDeviceDatabase()
{
    // No class and no "present" flag: every node the system has ever recorded.
    const HDEVINFO set = SetupDiGetClassDevsA (nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);

    // Failure comes back as INVALID_HANDLE_VALUE, not as null, so a null test would let it
    // through.
    if (set == INVALID_HANDLE_VALUE)
        return nullptr;

    auto* database = new (std::nothrow) DeviceDatabase { set };

    // Without a record nobody would own the set, so it is destroyed here.
    if (database == nullptr)
        SetupDiDestroyDeviceInfoList (set);

    return database;
}

bool EnumDeviceNode (DeviceDatabase* database, uint32_t index)
{
    SP_DEVINFO_DATA info;
    return nodeAt (database, index, info);
}

// Returns a system error code. The type is written on success only, the size on success and when
// the buffer is too small; after other errors both keep the caller's values.
uint32_t GetHardwareIds (DeviceDatabase* database, uint32_t index, uint8_t* buffer, uint32_t bufferSize,
                         uint32_t& propertyType, uint32_t& requiredSize)
{
    SP_DEVINFO_DATA info;

    if (! nodeAt (database, index, info))
        return OS_ERROR_NO_MORE_ITEMS;

    DWORD type = 0, required = 0;

    if (SetupDiGetDeviceRegistryPropertyA (database->set, &info, SPDRP_HARDWAREID, &type, buffer, bufferSize, &required))
    {
        propertyType = type;
        // Never reports more than the buffer holds: with room for 256 bytes, a required size of 58
        // gives 58, while 0 or 300 gives 256.
        requiredSize = required != 0 && required <= bufferSize ? required : bufferSize;
        return OS_SUCCESS;
    }

    // Has to be read before any other system call can replace it.
    const DWORD error = GetLastError();

    if (error == ERROR_INSUFFICIENT_BUFFER)
        requiredSize = required;

    // A failed call that left no error code must not look like OS_SUCCESS to the caller.
    return error != ERROR_SUCCESS ? error : OS_ERROR_GEN_FAILURE;
}

bool CanReadNodeStatus (DeviceDatabase* database, uint32_t index)
{
    SP_DEVINFO_DATA info;
    ULONG status = 0, problem = 0;

    // A node that is not present has no status.
    return nodeAt (database, index, info) && CM_Get_DevNode_Status (&status, &problem, info.DevInst, 0) == CR_SUCCESS;
}

void CloseDeviceDatabase (DeviceDatabase* database)
{
    if (database == nullptr)
        return;

    SetupDiDestroyDeviceInfoList (database->set);
    delete database;
}

// Converts in place up to the NUL.
void UpperCaseText (char* text)
{
    if (text != nullptr)
        CharUpperA (text);
}

bool WindowsDirectory (char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return false;

    // When the buffer is too small, the result is the size needed, NUL included; otherwise it is
    // the length without the NUL. For C:\Windows, a size of 11 returns 10 and passes, a size of 10
    // returns 11 and fails.
    const UINT length = GetWindowsDirectoryA (buffer, static_cast<UINT> (size));
    return length > 0 && length < size;
}

// Leaves version untouched on failure. From Windows 8.1 on, the system answers 6.2 to a program
// whose manifest does not name the newer release, so the numbers suit "at least" tests better than
// exact ones.
bool QueryOsVersion (OsVersion& version)
{
    OSVERSIONINFOA info = {};
    info.dwOSVersionInfoSize = sizeof (info);

#if defined(_MSC_VER)
#pragma warning(suppress : 4996)
#endif
    if (! GetVersionExA (&info))
        return false;

    version = { info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion };
    return true;
}

//==============================================================================
RegistryKey* RegistryRootKey (RegistryRoot root)
{
    // A RegistryKey pointer is an HKEY in another type and must never be dereferenced. The roots
    // are predefined handles that need no closing.
    return reinterpret_cast<RegistryKey*> (root == RegistryRoot::currentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE);
}

// A key returned from here is open for reading only and belongs to the caller, who ends it with
// RegistryCloseKey.
RegistryKey* RegistryOpenKey (RegistryKey* parent, const char* path)
{
    HKEY key = nullptr;

    if (parent == nullptr || path == nullptr
        || RegOpenKeyExA (reinterpret_cast<HKEY> (parent), path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return nullptr;

    return reinterpret_cast<RegistryKey*> (key);
}

// On entry size is the room in buffer, on return the length the system reported. The data is
// passed on as stored, so a text may lack its NUL.
uint32_t RegistryQueryValue (RegistryKey* key, const char* name, uint8_t* buffer, uint32_t& size)
{
    if (key == nullptr)
        return ERROR_INVALID_HANDLE;

    DWORD length = size;
    const LONG error = RegQueryValueExA (reinterpret_cast<HKEY> (key), name, nullptr, nullptr, buffer, &length);
    size = length;
    return static_cast<uint32_t> (error);
}

void RegistryCloseKey (RegistryKey* key)
{
    if (key != nullptr)
        RegCloseKey (reinterpret_cast<HKEY> (key));
}

//==============================================================================
namespace
{
struct DirectSoundVisit
{
    DirectSoundCallback callback;
    void* context;
};

// Hands the entry on with the library's own Guid type. The copy lives on this stack frame, so a
// callback that wants to keep the GUID must copy it.
BOOL CALLBACK visitDirectSoundDevice (LPGUID guid, LPCSTR description, LPCSTR module, LPVOID context)
{
    const auto* visit = static_cast<const DirectSoundVisit*> (context);
    Guid copy {};

    if (guid != nullptr)
        std::memcpy (&copy, guid, sizeof (copy));

    // Any nonzero answer continues the enumeration, 0 ends it.
    return visit->callback (guid != nullptr ? &copy : nullptr, description, module, visit->context) != 0 ? TRUE : FALSE;
}
} // namespace

bool EnumerateDirectSoundOutputs (DirectSoundCallback callback, void* context)
{
    if (callback == nullptr)
        return false;

    // May live on the stack because DirectSoundEnumerateA makes its callbacks before it returns.
    DirectSoundVisit visit { callback, context };
    return SUCCEEDED (DirectSoundEnumerateA (visitDirectSoundDevice, &visit));
}

uint32_t WaveOutDeviceCount()
{
    return waveOutGetNumDevs();
}

bool WaveOutProductName (uint32_t device, char (&name)[OS_WAVE_PRODUCT_NAME_SIZE])
{
    WAVEOUTCAPSA caps = {};

    if (waveOutGetDevCapsA (device, &caps, sizeof (caps)) != MMSYSERR_NOERROR)
        return false;

    static_assert (sizeof (caps.szPname) == OS_WAVE_PRODUCT_NAME_SIZE, "a product name has 32 bytes");
    std::memcpy (name, caps.szPname, OS_WAVE_PRODUCT_NAME_SIZE);
    // Ends the text even if the driver filled all 32 bytes, at the cost of the last one.
    name[OS_WAVE_PRODUCT_NAME_SIZE - 1] = '\0';
    return true;
}

bool WaveOutInterfaceSize (uint32_t device, uint32_t& bytes)
{
    ULONG size = 0;

    // These driver messages accept a device number in place of an open handle, hence the cast. The
    // size is in bytes, not in UTF-16 units.
    if (waveOutMessage (reinterpret_cast<HWAVEOUT> (static_cast<UINT_PTR> (device)), DRV_QUERYDEVICEINTERFACESIZE,
                        reinterpret_cast<DWORD_PTR> (&size), 0)
        != MMSYSERR_NOERROR)
        return false;

    bytes = size;
    return true;
}

// Expects the byte count from WaveOutInterfaceSize, and room for that many bytes at path.
bool WaveOutInterfacePath (uint32_t device, uint16_t* path, uint32_t bytes)
{
    return path != nullptr
        && waveOutMessage (reinterpret_cast<HWAVEOUT> (static_cast<UINT_PTR> (device)), DRV_QUERYDEVICEINTERFACE,
                           reinterpret_cast<DWORD_PTR> (path), bytes)
        == MMSYSERR_NOERROR;
}

} // namespace hidos

#endif
