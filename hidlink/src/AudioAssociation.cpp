// Some of the maker's devices are composite USB devices with an audio function
// and a HID function on interface 8. Their audio drivers ask which HID number
// belongs to which audio device; the answer goes through the device database:
// the audio interface path names the USB device's instance, the HID
// interface's key below it holds the "ParentIdPrefix" that the system puts
// into the instance id, and so into the interface path, of the HID device.
#include "AudioAssociation.h"

#include "LibraryState.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace
{
//==============================================================================
constexpr const char* HID_KEY_ROOT = "SYSTEM\\CurrentControlSet\\Enum";
constexpr const char* PARENT_ID_PREFIX_VALUE = "ParentIdPrefix";

// The HID function is interface 8; its number ends both the function's id
// (MI_08) and its instance id.
constexpr char HID_INTERFACE_DIGIT = '8';

// An interface path starts with "\\?\"; the key path takes it from its
// fourth character on, keeping one backslash.
constexpr size_t INTERFACE_PATH_LEAD = 3;

constexpr char16_t DIRECT_SOUND_PATTERN_FIRST[] = u"PID_B3E1";
constexpr char16_t DIRECT_SOUND_PATTERN_SECOND[] = u"PID_B3E3";

// The NT family from this major version on has the DirectSound enumeration.
constexpr uint32_t DIRECT_SOUND_MAJOR_VERSION = 5;

//==============================================================================
// Steps 2 to 4 of the path's way to a key: both interface numbers become 8,
// the class GUID goes, and the remaining separators become backslashes.
template <typename Char>
bool rewriteToHidInterface (std::basic_string<Char>& text, size_t patternPosition)
{
    const size_t first = text.find (Char ('#'), patternPosition);

    if (first == std::basic_string<Char>::npos || first == 0)
        return false;

    text[first - 1] = Char (HID_INTERFACE_DIGIT);

    const size_t second = text.find (Char ('#'), first + 1);

    if (second == std::basic_string<Char>::npos)
        return false;

    text[second - 1] = Char (HID_INTERFACE_DIGIT);
    text.resize (second);

    for (auto& c : text)
        if (c == Char ('#'))
            c = Char ('\\');

    return text.size() > INTERFACE_PATH_LEAD;
}

// Appends the rewritten path to the key root; false when it is not plain
// ASCII or the key path would not fit.
template <typename Char>
bool formKeyPath (const std::basic_string<Char>& text, char (&keyPath)[REGISTRY_TEXT_SIZE])
{
    const size_t rootLength = std::strlen (HID_KEY_ROOT);
    const size_t tailLength = text.size() - INTERFACE_PATH_LEAD;

    if (rootLength + tailLength >= REGISTRY_TEXT_SIZE)
        return false;

    std::memcpy (keyPath, HID_KEY_ROOT, rootLength);

    for (size_t i = 0; i < tailLength; ++i)
    {
        const auto unit = static_cast<uint32_t> (text[INTERFACE_PATH_LEAD + i]) & (sizeof (Char) == 1 ? 0xFFu : 0xFFFFu);

        if (unit == 0 || unit >= 0x80)
            return false;

        keyPath[rootLength + i] = static_cast<char> (unit);
    }

    keyPath[rootLength + tailLength] = '\0';
    return true;
}

bool isZero (const hidos::Guid& guid)
{
    static const hidos::Guid zero {};
    return hidos::guidsEqual (guid, zero);
}

void copyName (char (&destination)[AUDIO_NAME_SIZE], const char* description)
{
    std::strncpy (destination, description, AUDIO_NAME_SIZE - 1);
    destination[AUDIO_NAME_SIZE - 1] = '\0';
}

// The first two different descriptions that lead to a device are recorded;
// meeting one of them again marks the device.
void recordDirectSoundDevice (HidDevice& device, const hidos::Guid& guid, const char* description)
{
    if (isZero (device.audioGuid1))
    {
        device.audioGuid1 = guid;
        copyName (device.audioName1, description);
    }
    else if (std::strcmp (device.audioName1, description) == 0)
    {
        device.audioRepeated = 1;
    }
    else if (isZero (device.audioGuid2))
    {
        device.audioGuid2 = guid;
        copyName (device.audioName2, description);
    }
    else if (std::strcmp (device.audioName2, description) == 0)
    {
        device.audioRepeated = 1;
    }
}

// The first waveOut device whose product name is the description, or -1.
int64_t findWaveOutDevice (const char* description)
{
    const uint32_t count = hidos::WaveOutDeviceCount();

    for (uint32_t device = 0; device < count; ++device)
    {
        char name[hidos::OS_WAVE_PRODUCT_NAME_SIZE] = {};

        if (hidos::WaveOutProductName (device, name) && std::strcmp (name, description) == 0)
            return device;
    }

    return -1;
}

// The waveOut device's interface path, upper-cased; empty when the driver
// does not tell it.
std::u16string upperCasedInterfacePath (uint32_t device)
{
    uint32_t bytes = 0;

    if (! hidos::WaveOutInterfaceSize (device, bytes) || bytes < sizeof (uint16_t))
        return {};

    const size_t units = bytes / sizeof (uint16_t);
    // One unit more than the driver fills, so that the text ends in the buffer
    // even if the driver's does not.
    std::unique_ptr<uint16_t[]> path (new (std::nothrow) uint16_t[units + 1]());

    if (path == nullptr || ! hidos::WaveOutInterfacePath (device, path.get(), bytes))
        return {};

    std::u16string text;

    for (size_t i = 0; i < units && path[i] != 0; ++i)
        text += static_cast<char16_t> (path[i] >= UPPER_CASE_FROM ? path[i] - CASE_DISTANCE : path[i]);

    return text;
}
} // namespace

//==============================================================================
bool AudioPathToHidKey (const char* path, const char* pattern, char (&keyPath)[REGISTRY_TEXT_SIZE])
{
    keyPath[0] = '\0';

    if (path == nullptr || pattern == nullptr || *pattern == '\0')
        return false;

    std::string text (path);
    const size_t position = text.find (pattern);

    return position != std::string::npos && rewriteToHidInterface (text, position) && formKeyPath (text, keyPath);
}

bool AudioPathToHidKey (const uint16_t* path, size_t pathUnits, const char16_t* pattern,
                        char (&keyPath)[REGISTRY_TEXT_SIZE])
{
    keyPath[0] = '\0';

    if (path == nullptr || pattern == nullptr || *pattern == u'\0')
        return false;

    std::u16string text;

    for (size_t i = 0; i < pathUnits && path[i] != 0; ++i)
        text += static_cast<char16_t> (path[i]);

    const size_t position = text.find (pattern);

    return position != std::u16string::npos && rewriteToHidInterface (text, position) && formKeyPath (text, keyPath);
}

bool ReadParentIdPrefix (const char* keyPath, char (&prefix)[REGISTRY_TEXT_SIZE])
{
    prefix[0] = '\0';
    hidos::RegistryKey* key = OpenRegistryKey (hidos::RegistryRootKey (hidos::RegistryRoot::localMachine), keyPath);
    ReadRegistryText (key, PARENT_ID_PREFIX_VALUE, prefix);
    CloseRegistryKey (key);
    return prefix[0] != '\0';
}

hidos::RegistryKey* OpenRegistryKey (hidos::RegistryKey* parent, const char* path)
{
    if (parent == nullptr || path == nullptr)
        return nullptr;

    return hidos::RegistryOpenKey (parent, path);
}

void ReadRegistryText (hidos::RegistryKey* key, const char* name, char (&buffer)[REGISTRY_TEXT_SIZE])
{
    if (key == nullptr || name == nullptr)
        return;

    uint8_t value[REGISTRY_TEXT_SIZE];
    uint32_t size = sizeof (value);
    const uint32_t error = hidos::RegistryQueryValue (key, name, value, size);

    if (error == hidos::OS_ERROR_MORE_DATA)
    {
        buffer[0] = '\0';
        return;
    }

    if (error != hidos::OS_SUCCESS)
        return;

    // A text stored without its NUL still ends inside the buffer, or counts
    // as not fitting.
    if (size > 0 && value[size - 1] == 0)
        std::memcpy (buffer, value, size);
    else if (size < sizeof (value))
    {
        std::memcpy (buffer, value, size);
        buffer[size] = '\0';
    }
    else
        buffer[0] = '\0';
}

void CloseRegistryKey (hidos::RegistryKey* key)
{
    if (key != nullptr)
        hidos::RegistryCloseKey (key);
}

//==============================================================================
int OnDirectSoundDevice (const hidos::Guid* guid, const char* description, const char* /*module*/, void* /*context*/)
{
    constexpr int CONTINUE_ENUMERATION = 1;

    // The primary-device entry has no GUID of its own.
    if (guid == nullptr || description == nullptr)
        return CONTINUE_ENUMERATION;

    const int64_t waveOutDevice = findWaveOutDevice (description);

    if (waveOutDevice < 0)
        return CONTINUE_ENUMERATION;

    const std::u16string path = upperCasedInterfacePath (static_cast<uint32_t> (waveOutDevice));
    const char16_t* pattern = DIRECT_SOUND_PATTERN_FIRST;

    if (path.find (pattern) == std::u16string::npos)
        pattern = DIRECT_SOUND_PATTERN_SECOND;

    char keyPath[REGISTRY_TEXT_SIZE];
    char prefix[REGISTRY_TEXT_SIZE];

    if (path.find (pattern) == std::u16string::npos
        || ! AudioPathToHidKey (reinterpret_cast<const uint16_t*> (path.c_str()), path.size(), pattern, keyPath)
        || ! ReadParentIdPrefix (keyPath, prefix))
        return CONTINUE_ENUMERATION;

    auto& state = libraryState();

    for (size_t hidNo = 0; hidNo < static_cast<size_t> (MAX_HID_DEVICES) && hidNo < state.deviceList.size(); ++hidNo)
    {
        HidDevice& device = state.deviceList[hidNo];

        if (state.deviceTypes[hidNo] >= 1 && device.path.find (prefix) != std::string::npos)
            recordDirectSoundDevice (device, *guid, description);
    }

    return CONTINUE_ENUMERATION;
}

void RefreshAudioAssociation()
{
    hidos::OsVersion version;

    if (hidos::QueryOsVersion (version) && version.platformId == hidos::OS_PLATFORM_NT
        && version.majorVersion >= DIRECT_SOUND_MAJOR_VERSION)
        hidos::EnumerateDirectSoundOutputs (OnDirectSoundDevice, nullptr);
}
