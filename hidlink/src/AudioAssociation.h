// The association of HID devices with the audio devices of the same USB
// device: from a DirectSound output device or an ASIO driver's stored
// interface path to the registry key of the HID interface (interface 8) of the
// same device, its "ParentIdPrefix", and the HID device whose path holds it.
// Open to the tests; the exports that answer from it are in AudioQueries.cpp.
#pragma once

#include "os_version_services.h"

#include <cstddef>
#include <cstdint>

// Registry texts are read into, and key paths built in, buffers of this size.
constexpr size_t REGISTRY_TEXT_SIZE = hidos::OS_MAX_PATH;

// Room of a recorded DirectSound description, NUL included.
constexpr size_t AUDIO_NAME_SIZE = 1024;

// The system's crude upper-casing of interface paths and registry texts.
constexpr uint16_t UPPER_CASE_FROM = 0x60;
constexpr uint8_t UPPER_CASE_TO = 0x7F;
constexpr uint16_t CASE_DISTANCE = 0x20;

// Turns the upper-cased interface path of an audio function of a composite
// device (\\?\USB#VID_7A3C&PID_B3E1&MI_00#6&2A3B4C5D&0&0000#{guid}) into the
// registry key path of its HID interface
// (SYSTEM\CurrentControlSet\Enum\USB\VID_7A3C&PID_B3E1&MI_08\6&2A3B4C5D&0&0008).
// False when the pattern or a separator is missing, or the key path would not
// fit keyPath.
bool AudioPathToHidKey (const char* path, const char* pattern, char (&keyPath)[REGISTRY_TEXT_SIZE]);
// The same for a UTF-16 path of pathUnits units at most; the key path must
// be plain ASCII.
bool AudioPathToHidKey (const uint16_t* path, size_t pathUnits, const char16_t* pattern,
                        char (&keyPath)[REGISTRY_TEXT_SIZE]);

// Reads "ParentIdPrefix" of the key below the local machine's root; false
// when the key cannot be opened or the text is empty.
bool ReadParentIdPrefix (const char* keyPath, char (&prefix)[REGISTRY_TEXT_SIZE]);

hidos::RegistryKey* OpenRegistryKey (hidos::RegistryKey* parent, const char* path);
// Leaves buffer as it was when key is null or the value cannot be read; a
// value that does not fit, NUL included, reads as the empty text.
void ReadRegistryText (hidos::RegistryKey* key, const char* name, char (&buffer)[REGISTRY_TEXT_SIZE]);
void CloseRegistryKey (hidos::RegistryKey* key);

// The DirectSound enumeration's callback: traces one output device to its HID
// devices and records it there. Always asks for the next device. Runs inside
// a rescan, which holds the table lock.
int OnDirectSoundDevice (const hidos::Guid* guid, const char* description, const char* module, void* context);

// Fills the audio fields of the device list (cleared before by the rescan)
// from the DirectSound output devices. Called by every rescan that changed
// the list, with the table lock held.
void RefreshAudioAssociation();
