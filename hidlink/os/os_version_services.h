// The system services behind the version queries and the audio association:
// the device database with every device node the system has recorded, file
// version texts, the Windows directory and version, read-only registry access,
// and the DirectSound and waveOut device lists. Each system (and the simulated
// bus) implements them once, beside the device services of os_services.h.
//
// The names stay clear of the system's own (and of its A/W macros), since the
// Windows implementation includes windows.h.
#pragma once

#include "os_services.h"

#include <cstddef>
#include <cstdint>

namespace hidos
{

constexpr uint32_t OS_ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t OS_ERROR_MORE_DATA = 234;

// The registry type of a property that holds several NUL-terminated strings,
// ended by an empty one.
constexpr uint32_t OS_REG_MULTI_SZ = 7;

// The longest path and registry text the system's 8-bit calls take, NUL included.
constexpr size_t OS_MAX_PATH = 260;

//==============================================================================
// The device database: every device node the system has recorded, present or not.
struct DeviceDatabase;

// Null when the database cannot be read.
DeviceDatabase* OpenDeviceDatabase();
// True while index names a node; the first false ends the walk.
bool EnumDeviceNode (DeviceDatabase* database, uint32_t index);
// Reads the node's hardware ids (a multi-string, most specific id first) into
// buffer. OS_SUCCESS with the property's type and its size in bytes in
// requiredSize; OS_ERROR_INSUFFICIENT_BUFFER with the size needed in
// requiredSize; any other code when the node has no readable ids.
uint32_t GetHardwareIds (DeviceDatabase* database, uint32_t index, uint8_t* buffer, uint32_t bufferSize,
                         uint32_t& propertyType, uint32_t& requiredSize);
// True when the system reports a status for the node: it is present now.
bool CanReadNodeStatus (DeviceDatabase* database, uint32_t index);
void CloseDeviceDatabase (DeviceDatabase* database);

// Upper-cases 8-bit text in place as the system does.
void UpperCaseText (char* text);

//==============================================================================
// File version information. A path is in the system's form (backslashes);
// where the system has none, the layer resolves it on the host's file system.
bool CanOpenFileForReading (const char* path);
// The size of the file's version block; 0 when it has none or cannot be read.
uint32_t FileVersionInfoSize (const char* path);
// Copies the version block (at most size bytes) into block.
bool ReadFileVersionInfo (const char* path, uint32_t size, uint8_t* block);
// Looks up a text value such as "\StringFileInfo\040904B0\ProductVersion" in a
// block read above and copies it, cut to textSize - 1 bytes, NUL-terminated.
// False, with text empty, when the block has no such text.
bool QueryFileVersionText (const uint8_t* block, uint32_t blockSize, const char* subBlock, char* text, size_t textSize);

// The Windows directory without a trailing separator; false when there is
// none or it does not fit size bytes with its NUL.
bool WindowsDirectory (char* buffer, size_t size);

constexpr uint32_t OS_PLATFORM_NT = 2;

struct OsVersion
{
    uint32_t platformId = 0;
    uint32_t majorVersion = 0;
    uint32_t minorVersion = 0;
};

// False when the system does not say.
bool QueryOsVersion (OsVersion& version);

//==============================================================================
// Read-only registry access.
struct RegistryKey;

enum class RegistryRoot
{
    currentUser,
    localMachine
};

// A predefined root key; closing it is harmless.
RegistryKey* RegistryRootKey (RegistryRoot root);
// Opens path below parent for reading; null on any failure.
RegistryKey* RegistryOpenKey (RegistryKey* parent, const char* path);
// Reads a value's bytes, whatever its type. OS_SUCCESS with the byte count in
// size; OS_ERROR_MORE_DATA when it does not fit size bytes (buffer undefined);
// another code when the value is missing.
uint32_t RegistryQueryValue (RegistryKey* key, const char* name, uint8_t* buffer, uint32_t& size);
void RegistryCloseKey (RegistryKey* key);

//==============================================================================
// Audio devices. The DirectSound enumeration calls back once per output device,
// on the calling thread, until the callback returns 0; the primary-device entry
// comes without GUID.
using DirectSoundCallback = int (*) (const Guid* guid, const char* description, const char* module, void* context);
bool EnumerateDirectSoundOutputs (DirectSoundCallback callback, void* context);

// A waveOut product name holds at most 31 characters and its NUL.
constexpr size_t OS_WAVE_PRODUCT_NAME_SIZE = 32;

uint32_t WaveOutDeviceCount();
bool WaveOutProductName (uint32_t device, char (&name)[OS_WAVE_PRODUCT_NAME_SIZE]);
// The byte size of the device's UTF-16 interface path, its NUL included.
bool WaveOutInterfaceSize (uint32_t device, uint32_t& bytes);
// Fills bytes bytes of path with the UTF-16 interface path.
bool WaveOutInterfacePath (uint32_t device, uint16_t* path, uint32_t bytes);

} // namespace hidos
