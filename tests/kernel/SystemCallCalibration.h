// What the calls that dominate a write cost on the machine at hand: the guest
// under emulation and the host print the same figures, so that a round trip
// measured in the guest can be set against the host's own costs.
#pragma once

#include <string>

// Prints one line "KVX-RIG-CALIBRATION <where> realpath_us=... open_close_us=...
// [hidraw_open_close_us=...] thread_handoff_us=..." of medians. hidrawNode may
// be empty (the host has none).
void PrintSystemCallCalibration (const char* where, const std::string& hidrawNode);
