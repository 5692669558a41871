// The report descriptor the simulated controller presents as a real USB
// device: a vendor-defined application collection with one 32-byte input
// value and one 32-byte output value, without report ids.
#pragma once

#include <cstdint>

namespace kvxtest
{

constexpr uint8_t CONTROLLER_REPORT_DESCRIPTOR[] = {
    0x06, 0x00, 0xFF, // Usage Page (vendor 0xFF00)
    0x09, 0x01,       // Usage (1)
    0xA1, 0x01,       // Collection (Application)
    0x09, 0x02,       //   Usage (2)
    0x15, 0x00,       //   Logical Minimum (0)
    0x26, 0xFF, 0x00, //   Logical Maximum (255)
    0x75, 0x08,       //   Report Size (8)
    0x95, 0x20,       //   Report Count (32)
    0x81, 0x02,       //   Input (Data, Variable, Absolute)
    0x09, 0x03,       //   Usage (3)
    0x91, 0x02,       //   Output (Data, Variable, Absolute)
    0xC0              // End Collection
};

// Bytes of one report's data on the wire (no report id).
constexpr unsigned CONTROLLER_REPORT_DATA_BYTES = 32;

} // namespace kvxtest
