#pragma once

#include <cstdint>

// The CRC of protocol/Crc16Xmodem.h, over whole update files and over the
// record data of each record command, in the updater's terms: a count of 0 or
// less, or no data, gives 0.
int crc16 (const uint8_t* data, int count);
