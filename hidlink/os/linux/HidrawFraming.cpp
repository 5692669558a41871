/*
 * Turns raw reads into fixed-length reports led by an id byte, and checks reports before they are
 * written. Both functions take the device's numbering from the caller and keep no state.
 */
#include "HidrawFraming.h"

#include <algorithm>
#include <cstring>

namespace hidlinux
{

constexpr uint8_t UNNUMBERED_REPORT_ID = 0;

size_t FrameInputReport (const uint8_t* raw, size_t rawLength, bool usesReportIds,
                         uint8_t* report, size_t reportLength)
{
    if (raw == nullptr || rawLength == 0 || report == nullptr || reportLength == 0)
        return 0;

    size_t filled = 0;
    if (! usesReportIds)
        report[filled++] = UNNUMBERED_REPORT_ID;

    // An unnumbered device's 8-byte read into 9 bytes gives the 0 id plus all 8; a 10-byte read
    // loses its last 2.
    const size_t copied = std::min (rawLength, reportLength - filled);
    std::memcpy (report + filled, raw, copied);
    filled += copied;

    std::memset (report + filled, 0, reportLength - filled);
    return reportLength;
}

bool IsWritableOutputReport (const uint8_t* report, size_t length, bool usesReportIds,
                             size_t outputReportByteLength)
{
    if (report == nullptr || length == 0 || length != outputReportByteLength)
        return false;

    const bool numbered = report[0] != UNNUMBERED_REPORT_ID;
    return numbered == usesReportIds;
}

} // namespace hidlinux
