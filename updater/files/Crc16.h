#pragma once

#include <cstdint>

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, not reflected, no final
// XOR. Used over whole update files and over the record data of each record
// command. A count of 0 or less gives 0.
int crc16 (const uint8_t* data, int count);
