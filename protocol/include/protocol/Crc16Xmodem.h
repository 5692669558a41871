// CRC-16/XMODEM: polynomial 0x1021, initial value 0, not reflected, no final
// XOR. It closes every update file (over everything before it) and every
// record command (over the record's bytes). The Python tools compute it with
// binascii.crc_hqx, an implementation of their own: the end-to-end tests give
// the files those tools write to the updater, which checks them with this one.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint16_t CRC16_XMODEM_POLYNOMIAL = 0x1021;

constexpr uint16_t crc16Xmodem (const uint8_t* data, size_t count)
{
    uint16_t crc = 0;

    for (size_t i = 0; i < count; ++i)
    {
        crc = static_cast<uint16_t> (crc ^ (data[i] << 8));

        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) != 0 ? static_cast<uint16_t> ((crc << 1) ^ CRC16_XMODEM_POLYNOMIAL)
                                      : static_cast<uint16_t> (crc << 1);
    }

    return crc;
}
