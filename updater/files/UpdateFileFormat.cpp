/*
 * Turns the bytes of an update file into facts in stages: length first, version and stored
 * checksum once the tag matches, and a record count only when the CRC agrees.
 */
#include "UpdateFileFormat.h"

#include "Crc16.h"

#include <cstring>

int recordCountForFileLength (size_t length)
{
    // By the formula below, a 60-byte file gives 51 / 26 = 1 record and a 61-byte one 52 / 26 = 2.
    if (length < UPD_MIN_FILE_SIZE || length > UPD_MAX_FILE_SIZE)
        return 0;

    // (len - 9) / 26 equals the records needed for len - 34 bytes, rounded up.
    return static_cast<int> ((length - 9) / UPD_RECORD_SIZE);
}

UpdateFileFacts inspectUpdateData (const uint8_t* data, size_t length, const char* tag)
{
    UpdateFileFacts facts;
    facts.length = data != nullptr ? length : 0;

    if (data == nullptr || tag == nullptr || length < UPD_MIN_FILE_SIZE || length > UPD_MAX_FILE_SIZE)
        return facts;

    if (std::memcmp (data, tag, UPD_TAG_LENGTH) != 0)
        return facts;

    facts.version = (data[UPD_VERSION_HUNDREDS_OFFSET] - '0') * 100
        + (data[UPD_VERSION_TENS_OFFSET] - '0') * 10
        + (data[UPD_VERSION_UNITS_OFFSET] - '0');

    // The checksum is stored low byte first: 0x34 then 0x12 reads as 0x1234. The CRC covers
    // everything before it.
    const auto checkedLength = static_cast<int> (length - UPD_CHECKSUM_SIZE);
    facts.checksum = data[length - 2] + 256 * data[length - 1];

    if (crc16 (data, checkedLength) == facts.checksum)
        facts.recordCount = recordCountForFileLength (length);

    return facts;
}

int probeUpdateData (const uint8_t* data, size_t length, const char* tag, int* versionOut)
{
    const auto facts = inspectUpdateData (data, length, tag);

    if (versionOut != nullptr)
        *versionOut = facts.version;

    return facts.recordCount;
}
