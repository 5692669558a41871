/*
 * Computes the CRC-16/XMODEM of a run of bytes, one bit at a time from the top bit down; the start
 * value is 0, so an empty run gives 0.
 */
#include "ControllerProtocol.h"

namespace kvxsim
{

namespace
{
constexpr uint16_t XMODEM_POLYNOMIAL = 0x1021;
constexpr uint16_t CRC_TOP_BIT = 0x8000;
} // namespace

uint16_t crc16Xmodem (const uint8_t* data, size_t count)
{
    uint16_t crc = 0;

    for (size_t i = 0; i < count; ++i)
    {
        crc = static_cast<uint16_t> (crc ^ (data[i] << 8));

        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & CRC_TOP_BIT) != 0 ? static_cast<uint16_t> ((crc << 1) ^ XMODEM_POLYNOMIAL)
                                           : static_cast<uint16_t> (crc << 1);
    }

    return crc;
}

} // namespace kvxsim
