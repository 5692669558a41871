/*
 * Answers the queries a program makes of Windows (device nodes, system version, Windows directory,
 * registry, sound outputs) from tables that are filled beforehand. The setters in sim write one
 * process-wide State and the services in hidos read it, both under its single mutex. Device nodes
 * come from two sources, the table first and then the devices of the simulated bus. An open device
 * database is a copy made at opening, while an open registry key holds only its path, so later
 * changes show through it. ResetVersionServices puts the tables back to their defaults.
 */
#include "SimVersionServices.h"

#include "SimBus.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace hidos
{
namespace sim
{
namespace
{
constexpr uint16_t DEFAULT_NT_MAJOR = 10;
constexpr const char* DEFAULT_WINDOWS_DIRECTORY = "C:\\WINDOWS";

// Changes A to Z only, whatever the locale; other bytes stay, so names that differ in the case of
// an accented letter remain different names.
std::string lowerAscii (std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char> (c + ('a' - 'A'));

    return text;
}

// A registry key by its lower-cased path below its root.
using RegistryValues = std::map<std::string, std::string>;
using RegistryKeys = std::map<std::string, RegistryValues>;

// The lock guards all the other fields. It is not recursive, so code that holds it must not call a
// service that takes it, nor a callback that might.
struct State
{
    std::mutex lock;
    std::vector<DeviceNode> nodes;
    bool databaseFails = false;
    std::string windowsDirectory = DEFAULT_WINDOWS_DIRECTORY;
    bool versionAvailable = true;
    OsVersion version { OS_PLATFORM_NT, DEFAULT_NT_MAJOR, 0 };
    RegistryKeys currentUser;
    RegistryKeys localMachine;
    std::vector<DirectSoundOutput> directSoundOutputs;
    std::vector<WaveOutDevice> waveOutDevices;
    std::vector<std::string> registryLog;
};

State& state()
{
    // Built on the first call, which the language makes safe between threads, so the tables are
    // ready however early a caller needs them.
    static State instance;
    return instance;
}

// Returns the live table, not a copy, so the caller must hold the lock for as long as it uses the
// reference.
RegistryKeys& keysOf (State& s, RegistryRoot root)
{
    return root == RegistryRoot::currentUser ? s.currentUser : s.localMachine;
}

std::string rootName (RegistryRoot root)
{
    return root == RegistryRoot::currentUser ? "HKCU\\" : "HKLM\\";
}

// Setters and openers both pass their paths through here, so they meet at the same map key:
// "Software\Foo\" and "SOFTWARE\foo" both become "software\foo". A leading backslash is kept.
std::string normalisedKeyPath (const std::string& path)
{
    std::string normalised = lowerAscii (path);

    while (! normalised.empty() && normalised.back() == '\\')
        normalised.pop_back();

    return normalised;
}
} // namespace

//==============================================================================
std::string MultiString (std::initializer_list<std::string> strings)
{
    // The strings "a" and "bc" give six bytes: a, zero, b, c, zero, zero. An empty list gives a
    // single zero, and an empty string in the list would read as its end.
    std::string joined;

    for (const auto& s : strings)
    {
        joined += s;
        joined += '\0';
    }

    joined += '\0';
    return joined;
}

void SetDeviceNodes (std::vector<DeviceNode> nodes)
{
    std::lock_guard<std::mutex> guard (state().lock);
    state().nodes = std::move (nodes);
}

void SetDeviceDatabaseFails (bool fails)
{
    std::lock_guard<std::mutex> guard (state().lock);
    state().databaseFails = fails;
}

void SetWindowsDirectory (const std::string& directory)
{
    std::lock_guard<std::mutex> guard (state().lock);
    state().windowsDirectory = directory;
}

void SetOsVersion (bool available, uint32_t platformId, uint32_t majorVersion, uint32_t minorVersion)
{
    std::lock_guard<std::mutex> guard (state().lock);
    state().versionAvailable = available;
    state().version = { platformId, majorVersion, minorVersion };
}

void SetRegistryValue (RegistryRoot root, const std::string& keyPath, const std::string& valueName, const std::string& bytes)
{
    std::lock_guard<std::mutex> guard (state().lock);
    // Creates the key and the value when they are missing and overwrites the value otherwise. The
    // bytes are kept as given, so a text value has a terminating zero only if the caller includes
    // it.
    keysOf (state(), root)[normalisedKeyPath (keyPath)][lowerAscii (valueName)] = bytes;
}

void AddRegistryKey (RegistryRoot root, const std::string& keyPath)
{
    std::lock_guard<std::mutex> guard (state().lock);
    // The lookup alone inserts a key without values; a key that is already there keeps the values
    // it has.
    keysOf (state(), root)[normalisedKeyPath (keyPath)];
}

std::vector<std::string> RegistryAccessLog()
{
    std::lock_guard<std::mutex> guard (state().lock);
    return state().registryLog;
}

void SetDirectSoundOutputs (std::vector<DirectSoundOutput> outputs)
{
    std::lock_guard<std::mutex> guard (state().lock);
    state().directSoundOutputs = std::move (outputs);
}

void SetWaveOutDevices (std::vector<WaveOutDevice> devices)
{
    std::lock_guard<std::mutex> guard (state().lock);
    state().waveOutDevices = std::move (devices);
}

void ResetVersionServices()
{
    std::lock_guard<std::mutex> guard (state().lock);
    // Reset field by field, because the State holds the very mutex that is locked here and cannot
    // be assigned as a whole. A new field needs a line here too, with the same default as in
    // State.
    State& s = state();
    s.nodes.clear();
    s.databaseFails = false;
    s.windowsDirectory = DEFAULT_WINDOWS_DIRECTORY;
    s.versionAvailable = true;
    s.version = { OS_PLATFORM_NT, DEFAULT_NT_MAJOR, 0 };
    s.currentUser.clear();
    s.localMachine.clear();
    s.directSoundOutputs.clear();
    s.waveOutDevices.clear();
    s.registryLog.clear();
}

} // namespace sim

//==============================================================================
// The services themselves, on snapshots of the tables above.
struct DeviceDatabase
{
    std::vector<sim::DeviceNode> nodes;
};

DeviceDatabase* OpenDeviceDatabase()
{
    auto database = std::make_unique<DeviceDatabase>();

    {
        std::lock_guard<std::mutex> guard (sim::state().lock);

        // The simulated failure comes before the bus is asked, and the unique_ptr frees the
        // half-built database on this return.
        if (sim::state().databaseFails)
            return nullptr;

        database->nodes = sim::state().nodes;
    }

    // Asked outside the table lock: the bus takes locks of its own.
    for (const auto& busNode : kvxsim::SimBus::instance().deviceNodes())
    {
        sim::DeviceNode node;
        // An unplugged device keeps its node and its hardware ids; only CanReadNodeStatus tells it
        // from one that is present.
        node.present = busNode.present;

        // Builds the same form as MultiString: a zero after each id, then one more to end the
        // list.
        for (const auto& id : busNode.hardwareIds)
            node.hardwareIds += id + '\0';

        node.hardwareIds += '\0';
        database->nodes.push_back (std::move (node));
    }

    // The caller owns the database from here and gives it back through CloseDeviceDatabase.
    return database.release();
}

bool EnumDeviceNode (DeviceDatabase* database, uint32_t index)
{
    // Callers can count up from 0 until this returns false; the functions below also use it as
    // their null and range check.
    return database != nullptr && index < database->nodes.size();
}

uint32_t GetHardwareIds (DeviceDatabase* database, uint32_t index, uint8_t* buffer, uint32_t bufferSize,
                         uint32_t& propertyType, uint32_t& requiredSize)
{
    if (! EnumDeviceNode (database, index) || database->nodes[index].propertyReadFails)
        return OS_ERROR_GEN_FAILURE;

    const sim::DeviceNode& node = database->nodes[index];
    // Set before the buffer is checked, so a call with a null buffer learns the size to allocate
    // for a second call. The property type is written only on success.
    requiredSize = static_cast<uint32_t> (node.hardwareIds.size());

    if (buffer == nullptr || bufferSize < requiredSize)
        return OS_ERROR_INSUFFICIENT_BUFFER;

    std::memcpy (buffer, node.hardwareIds.data(), requiredSize);
    propertyType = node.propertyType;
    return OS_SUCCESS;
}

bool CanReadNodeStatus (DeviceDatabase* database, uint32_t index)
{
    return EnumDeviceNode (database, index) && database->nodes[index].present;
}

void CloseDeviceDatabase (DeviceDatabase* database)
{
    delete database;
}

void UpperCaseText (char* text)
{
    // Works in place and on ASCII letters only; null text is accepted and left alone.
    for (; text != nullptr && *text != '\0'; ++text)
        if (*text >= 'a' && *text <= 'z')
            *text = static_cast<char> (*text - ('a' - 'A'));
}

bool WindowsDirectory (char* buffer, size_t size)
{
    std::lock_guard<std::mutex> guard (sim::state().lock);
    const std::string& directory = sim::state().windowsDirectory;

    // The terminating zero needs room as well: the 10 characters of "C:\WINDOWS" need a buffer of
    // at least 11. An empty directory makes the call fail.
    if (buffer == nullptr || directory.empty() || directory.size() >= size)
        return false;

    std::memcpy (buffer, directory.c_str(), directory.size() + 1);
    return true;
}

bool QueryOsVersion (OsVersion& version)
{
    std::lock_guard<std::mutex> guard (sim::state().lock);

    if (! sim::state().versionAvailable)
        return false;

    version = sim::state().version;
    return true;
}

//==============================================================================
// A key is a handle on a path; its values are looked up on every query, so a
// test may change them while a key is open.
struct RegistryKey
{
    RegistryRoot root;
    std::string path;
    // Marks the two static root keys, which RegistryCloseKey must not delete.
    bool predefined;
};

namespace
{
RegistryKey currentUserRoot { RegistryRoot::currentUser, "", true };
RegistryKey localMachineRoot { RegistryRoot::localMachine, "", true };
} // namespace

RegistryKey* RegistryRootKey (RegistryRoot root)
{
    return root == RegistryRoot::currentUser ? &currentUserRoot : &localMachineRoot;
}

RegistryKey* RegistryOpenKey (RegistryKey* parent, const char* path)
{
    if (parent == nullptr || path == nullptr)
        return nullptr;

    // The parent's path is already normalised, so only the new part needs it: "Foo" opened below
    // "software" gives "software\foo". An empty path gives a second handle on the parent's own
    // key.
    std::string fullPath = parent->path;

    if (! fullPath.empty() && *path != '\0')
        fullPath += '\\';

    fullPath += sim::normalisedKeyPath (path);

    std::lock_guard<std::mutex> guard (sim::state().lock);
    // Logged before the key is looked for, so the log shows failed attempts too.
    sim::state().registryLog.push_back ("open " + sim::rootName (parent->root) + fullPath);
    const sim::RegistryKeys& keys = sim::keysOf (sim::state(), parent->root);

    // A key exists when it was set, or when a key below it was.
    const bool exists = fullPath.empty()
        || std::any_of (keys.begin(), keys.end(), [&fullPath] (const auto& entry) {
                            // The backslash is part of the compared prefix: "software\foo\bar"
                            // makes "software\foo" exist, but "software\foobar" does not.
                            return entry.first == fullPath
                                || entry.first.compare (0, fullPath.size() + 1, fullPath + '\\') == 0;
                        });

    if (! exists)
        return nullptr;

    return new RegistryKey { parent->root, fullPath, false };
}

uint32_t RegistryQueryValue (RegistryKey* key, const char* name, uint8_t* buffer, uint32_t& size)
{
    if (key == nullptr || name == nullptr)
        return OS_ERROR_FILE_NOT_FOUND;

    std::lock_guard<std::mutex> guard (sim::state().lock);
    sim::state().registryLog.push_back ("read " + sim::rootName (key->root) + key->path + "\\" + sim::lowerAscii (name));
    const sim::RegistryKeys& keys = sim::keysOf (sim::state(), key->root);
    const auto keyEntry = keys.find (key->path);

    // Also reached by a key that exists only through a key below it, and by one whose entry was
    // cleared while the handle was open.
    if (keyEntry == keys.end())
        return OS_ERROR_FILE_NOT_FOUND;

    const auto value = keyEntry->second.find (sim::lowerAscii (name));

    if (value == keyEntry->second.end())
        return OS_ERROR_FILE_NOT_FOUND;

    const std::string& bytes = value->second;

    // On entry size is the buffer's capacity, on return the value's length. A null buffer ends
    // here even for an empty value, with the needed length in size.
    if (buffer == nullptr || bytes.size() > size)
    {
        size = static_cast<uint32_t> (bytes.size());
        return OS_ERROR_MORE_DATA;
    }

    std::memcpy (buffer, bytes.data(), bytes.size());
    size = static_cast<uint32_t> (bytes.size());
    return OS_SUCCESS;
}

void RegistryCloseKey (RegistryKey* key)
{
    if (key != nullptr && ! key->predefined)
        delete key;
}

//==============================================================================
bool EnumerateDirectSoundOutputs (DirectSoundCallback callback, void* context)
{
    if (callback == nullptr)
        return false;

    // The copy also keeps the loop valid if the table is replaced while the callbacks run.
    std::vector<sim::DirectSoundOutput> outputs;

    {
        std::lock_guard<std::mutex> guard (sim::state().lock);
        outputs = sim::state().directSoundOutputs;
    }

    // Called without the table lock, as the callback reads the waveOut table.
    for (const auto& output : outputs)
        if (callback (output.hasGuid ? &output.guid : nullptr, output.description.c_str(), output.module.c_str(), context) == 0)
            break;

    // A callback that returns 0 ends the listing early, which still counts as success, as does an
    // empty table.
    return true;
}

uint32_t WaveOutDeviceCount()
{
    std::lock_guard<std::mutex> guard (sim::state().lock);
    return static_cast<uint32_t> (sim::state().waveOutDevices.size());
}

bool WaveOutProductName (uint32_t device, char (&name)[OS_WAVE_PRODUCT_NAME_SIZE])
{
    std::lock_guard<std::mutex> guard (sim::state().lock);
    const auto& devices = sim::state().waveOutDevices;

    if (device >= devices.size())
        return false;

    const std::string& productName = devices[device].productName;
    // A longer name is cut without notice, leaving the last element of the array for the
    // terminating zero.
    const size_t length = std::min (productName.size(), OS_WAVE_PRODUCT_NAME_SIZE - 1);
    std::memcpy (name, productName.data(), length);
    name[length] = '\0';
    return true;
}

bool WaveOutInterfaceSize (uint32_t device, uint32_t& bytes)
{
    std::lock_guard<std::mutex> guard (sim::state().lock);
    const auto& devices = sim::state().waveOutDevices;

    if (device >= devices.size() || devices[device].interfaceQueryFails)
        return false;

    // Counted in bytes with the terminating zero: a path of 10 characters gives 22.
    bytes = static_cast<uint32_t> ((devices[device].interfacePath.size() + 1) * sizeof (char16_t));
    return true;
}

bool WaveOutInterfacePath (uint32_t device, uint16_t* path, uint32_t bytes)
{
    std::lock_guard<std::mutex> guard (sim::state().lock);
    const auto& devices = sim::state().waveOutDevices;

    if (path == nullptr || device >= devices.size() || devices[device].interfaceQueryFails)
        return false;

    const std::u16string& interfacePath = devices[device].interfacePath;

    // The same sum as in WaveOutInterfaceSize, so a buffer of exactly the reported size is enough;
    // a smaller one is refused before anything is written.
    if ((interfacePath.size() + 1) * sizeof (char16_t) > bytes)
        return false;

    for (size_t i = 0; i < interfacePath.size(); ++i)
        path[i] = static_cast<uint16_t> (interfacePath[i]);

    path[interfacePath.size()] = 0;
    return true;
}

} // namespace hidos
