/*
 * Formats both ids in stack buffers, the more specific first, then joins them into one string with
 * embedded NULs.
 */
#include "UsbHardwareIds.h"

#include <cstdio>

namespace hidos
{

std::string UsbHardwareIds (uint16_t vendorId, uint16_t productId, uint16_t revision, int interfaceNumber)
{
    constexpr int MAX_INTERFACE_NUMBER = 255;
    char suffix[8] = "";

    // Any number outside 0 to 255, such as the default -1, leaves the suffix empty; 10 gives
    // "&MI_0A".
    if (interfaceNumber >= 0 && interfaceNumber <= MAX_INTERFACE_NUMBER)
        std::snprintf (suffix, sizeof (suffix), "&MI_%02X", static_cast<unsigned int> (interfaceNumber));

    char withRevision[64], withoutRevision[64];
    std::snprintf (withRevision, sizeof (withRevision), "USB\\VID_%04X&PID_%04X&REV_%04X%s",
                   vendorId, productId, revision, suffix);
    std::snprintf (withoutRevision, sizeof (withoutRevision), "USB\\VID_%04X&PID_%04X%s", vendorId, productId, suffix);

    std::string ids (withRevision);
    // Appended as a char, since a "\0" literal would add nothing; take the length from size(), as
    // strlen stops here.
    ids += '\0';
    ids += withoutRevision;
    ids += '\0';
    ids += '\0';
    return ids;
}

} // namespace hidos
