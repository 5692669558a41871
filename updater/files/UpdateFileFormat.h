#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/UpdateFileLayout.h"

// What a probe finds in one update file. Two probes of the same bytes agree in
// every field, so a file that changed between them shows as a difference.
struct UpdateFileFacts
{
    int recordCount = 0; // 0: unusable
    int version = -1;    // the header's version, -1 when the tag did not match
    size_t length = 0;   // bytes probed
    int checksum = -1;   // the stored checksum, -1 when the tag did not match

    bool operator== (const UpdateFileFacts& other) const
    {
        return recordCount == other.recordCount && version == other.version
            && length == other.length && checksum == other.checksum;
    }

    bool operator!= (const UpdateFileFacts& other) const { return ! (*this == other); }
};

// Probes a whole update file held in memory (see probeUpdateData).
UpdateFileFacts inspectUpdateData (const uint8_t* data, size_t length, const char* tag);

// Checks the tag and checksum of a whole update file held in memory.
// Returns the record count, 0 for an unusable file. versionOut, when given, is
// set to -1 first and receives the header's version number as soon as the tag
// matches, before the checksum is checked. Files too short for a header and a
// checksum, and files with more records than the start command can carry, are
// unusable and yield no version. Never reads outside [data, data + length).
int probeUpdateData (const uint8_t* data, size_t length, const char* tag, int* versionOut);

// Records in a file of this length (the last one may be short and is padded
// with 0xFF when sent).
int recordCountForFileLength (size_t length);
