// The simulated system behind the version queries and the audio association:
// a device database, a Windows directory and version, a registry, and the
// DirectSound and waveOut device lists, all set by tests. The database lists
// the nodes set here first, then the nodes of the simulated bus's devices
// (present or not). Files are real files on the host, resolved as HostPaths.h says.
//
// Every setter is safe from any thread; the library reads a consistent
// snapshot of each table.
#pragma once

#include "../os_version_services.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace hidos
{
namespace sim
{

// One device node of the simulated database, in the order the system lists them.
struct DeviceNode
{
    // The raw hardware-id property: use MultiString for the usual form.
    std::string hardwareIds;
    uint32_t propertyType = OS_REG_MULTI_SZ;
    // A node that is not present is recorded, but its status cannot be read.
    bool present = true;
    // Reading the property fails with an error other than a short buffer.
    bool propertyReadFails = false;
};

// Strings joined as a multi-string: each NUL-terminated, then an empty one.
std::string MultiString (std::initializer_list<std::string> strings);

void SetDeviceNodes (std::vector<DeviceNode> nodes);
void SetDeviceDatabaseFails (bool fails);

// An empty text means: no Windows directory.
void SetWindowsDirectory (const std::string& directory);
void SetOsVersion (bool available, uint32_t platformId, uint32_t majorVersion, uint32_t minorVersion);

// Registry paths compare without regard to case; values are raw bytes, so
// tests write texts with or without their NUL.
void SetRegistryValue (RegistryRoot root, const std::string& keyPath, const std::string& valueName, const std::string& bytes);
// A key that exists without values.
void AddRegistryKey (RegistryRoot root, const std::string& keyPath);
// Every key opened and every value read since the last reset, in order:
// "open HKCU\software", "read HKLM\system\...\parentidprefix" (paths
// below the root and value names lower-cased).
std::vector<std::string> RegistryAccessLog();

struct DirectSoundOutput
{
    bool hasGuid = true;
    Guid guid {};
    std::string description;
    std::string module;
};

void SetDirectSoundOutputs (std::vector<DirectSoundOutput> outputs);

struct WaveOutDevice
{
    // Cut to 31 characters, as the system's capability record holds them.
    std::string productName;
    std::u16string interfacePath;
    // The driver does not answer the size or the path query.
    bool interfaceQueryFails = false;
};

void SetWaveOutDevices (std::vector<WaveOutDevice> devices);

// Back to the start state: no nodes, no registry, no audio devices, Windows
// directory "C:\WINDOWS", NT 10.0.
void ResetVersionServices();

} // namespace sim
} // namespace hidos
