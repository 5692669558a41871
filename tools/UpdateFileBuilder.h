// Builds update files in memory: tag, version digits, records, CRC trailer.
// Used by tests, benchmarks and the demo's sample files.
#pragma once

#include "protocol/Crc16Xmodem.h"
#include "protocol/UpdateFileLayout.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace updfile
{

constexpr size_t HEADER_SIZE = UPD_HEADER_SIZE;
constexpr size_t RECORD_SIZE = UPD_RECORD_SIZE;

// A deterministic payload of the given size, so that images can be compared.
inline std::vector<uint8_t> samplePayload (size_t size, uint8_t seed = 1)
{
    std::vector<uint8_t> payload (size);
    uint32_t state = seed * 2654435761u + 1;

    for (auto& byte : payload)
    {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t> (state >> 16);
    }

    return payload;
}

// tag: the 19-character tag; versionDigits: three characters such as "123";
// payload: the bytes between header and checksum (records, the last maybe short).
inline std::vector<uint8_t> makeUpdateFile (const std::string& tag, const std::string& versionDigits,
                                            const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> file (HEADER_SIZE + payload.size(), 0);
    std::memcpy (file.data(), tag.data(), std::min (tag.size(), static_cast<size_t> (UPD_TAG_LENGTH)));

    if (versionDigits.size() == 3)
    {
        file[UPD_VERSION_HUNDREDS_OFFSET] = static_cast<uint8_t> (versionDigits[0]);
        file[UPD_VERSION_POINT_OFFSET] = '.';
        file[UPD_VERSION_TENS_OFFSET] = static_cast<uint8_t> (versionDigits[1]);
        file[UPD_VERSION_UNITS_OFFSET] = static_cast<uint8_t> (versionDigits[2]);
    }

    std::copy (payload.begin(), payload.end(), file.begin() + HEADER_SIZE);

    const auto crc = crc16Xmodem (file.data(), file.size());
    file.push_back (static_cast<uint8_t> (crc & 0xFF));
    file.push_back (static_cast<uint8_t> (crc >> 8));
    return file;
}

// The records as the controller should receive them: the payload padded with
// 0xFF to a whole number of records.
inline std::vector<uint8_t> expectedImage (const std::vector<uint8_t>& payload)
{
    auto image = payload;
    const auto remainder = image.size() % RECORD_SIZE;

    if (remainder != 0)
        image.resize (image.size() + RECORD_SIZE - remainder, 0xFF);

    return image;
}

} // namespace updfile
