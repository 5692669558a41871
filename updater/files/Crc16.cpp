#include "Crc16.h"

int crc16 (const uint8_t* data, int count)
{
    if (data == nullptr || count <= 0)
        return 0;

    uint16_t crc = 0;

    for (int i = 0; i < count; ++i)
    {
        crc = static_cast<uint16_t> (crc ^ (data[i] << 8));

        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) != 0 ? static_cast<uint16_t> ((crc << 1) ^ 0x1021)
                                      : static_cast<uint16_t> (crc << 1);
    }

    return crc;
}
