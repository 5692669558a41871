// Report framing between hidraw and the library, which expects reports as
// Windows frames them: byte 0 is always the report id, 0 for a device
// that does not number its reports, and every report is as long as the
// device's longest report of its kind plus that byte.
//
// hidraw is asymmetric: a read gives the id byte only for numbered reports,
// while a write always takes it first and the kernel drops a 0 id before the
// report goes on the wire. So reads gain a 0 byte for unnumbered devices and
// writes pass through unchanged once checked; stripping the 0 here as well
// would make the kernel take the first data byte for the id and drop it too
// when it happens to be 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hidlinux
{

// Frames one report as read from the node (rawLength bytes) into report,
// which has room for reportLength bytes (the device's input report length):
// id byte first, the data after it, cut or zero-filled to reportLength.
// Returns reportLength, or 0 for an empty read or no room.
size_t FrameInputReport (const uint8_t* raw, size_t rawLength, bool usesReportIds,
                         uint8_t* report, size_t reportLength);

// True when report (id byte first) may be written to the node as it is: it
// is exactly outputReportByteLength bytes and its id byte is 0 for an
// unnumbered device, non-zero for a numbered one.
bool IsWritableOutputReport (const uint8_t* report, size_t length, bool usesReportIds,
                             size_t outputReportByteLength);

} // namespace hidlinux
