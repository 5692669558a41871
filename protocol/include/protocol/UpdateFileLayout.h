// Layout of an update file: a 32-byte header (19-byte tag, version digits at
// 19, 21 and 22 around a point at 20), 26-byte records, and a CRC-16/XMODEM of
// everything before it, stored low byte first in the last two bytes.
#pragma once

#include <cstddef>

constexpr int UPD_TAG_LENGTH = 19;
constexpr int UPD_HEADER_SIZE = 32;
constexpr int UPD_RECORD_SIZE = 26;
constexpr int UPD_CHECKSUM_SIZE = 2;
constexpr int UPD_VERSION_HUNDREDS_OFFSET = 19;
constexpr int UPD_VERSION_POINT_OFFSET = 20;
constexpr int UPD_VERSION_TENS_OFFSET = 21;
constexpr int UPD_VERSION_UNITS_OFFSET = 22;

// The record count and the positions travel in 16 bits of the start and record
// commands, so a file with more records cannot be sent faithfully.
constexpr int UPD_MAX_RECORDS = 65535;

// The smallest file that holds a header and a checksum, and the largest one
// whose record count still fits the start command.
constexpr size_t UPD_MIN_FILE_SIZE = UPD_HEADER_SIZE + UPD_CHECKSUM_SIZE;
constexpr size_t UPD_MAX_FILE_SIZE = UPD_HEADER_SIZE + static_cast<size_t> (UPD_MAX_RECORDS) * UPD_RECORD_SIZE + UPD_CHECKSUM_SIZE;
