/*
 * Screens out null data and negative counts before the size_t cast.
 */
#include "Crc16.h"

#include "protocol/Crc16Xmodem.h"

int crc16 (const uint8_t* data, int count)
{
    if (data == nullptr || count <= 0)
        return 0;

    return crc16Xmodem (data, static_cast<size_t> (count));
}
