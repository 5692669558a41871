// What the calls that a write is made of cost on the machine at hand: the
// guest under emulation and the host print the same figures, so that a round
// trip measured in the guest can be set against the host's own costs.
#pragma once

#include <string>

// Medians in µs of the calls a write makes on one file: open and close, the
// device information ioctl, and a shared lock taken and dropped (the drop
// stands for the one that close makes).
struct FileCallCosts
{
    double openCloseUs = 0;
    double ioctlUs = 0;
    double flockUs = 0;
};

struct SystemCallCosts
{
    double realpathUs = 0; // of a sysfs link
    FileCallCosts null;    // on /dev/null, which every machine has
    double threadHandOffUs = 0;
};

SystemCallCosts MeasureSystemCallCosts();
FileCallCosts MeasureFileCallCosts (const char* path);

// "KVX-RIG-CALIBRATION <where> realpath_us=... open_close_us=... ioctl_us=...
// flock_us=... [hidraw_open_close_us=... hidraw_ioctl_us=... hidraw_flock_us=...]
// thread_handoff_us=..."; hidraw may be null (the host has no node).
std::string CalibrationLine (const char* where, const SystemCallCosts& costs, const FileCallCosts* hidraw);

// Reads the figures of a line that CalibrationLine made back; false when a
// figure is missing.
bool ParseCalibrationLine (const std::string& line, SystemCallCosts& costs);

// The round trips of the library and of hidapi measured in the guest, and the
// medians of their writes alone.
struct GuestRoundTrips
{
    double libraryUs = 0;
    double hidapiUs = 0;
    double libraryWriteUs = 0;
    double hidapiWriteUs = 0;
};

// The library's round trip over hidapi's, with the library's extra cost
// scaled to the host (bench/README.md gives the formula): the extra of its
// write is shared among the calls it makes on the hidraw node in proportion
// to their cost in the guest, and each share is scaled by that call's cost on
// the host over its cost in the guest, both on /dev/null; the rest of the
// extra, the hand-off from the reader thread to the message thread, is scaled
// by the hand-off's costs.
double HostScaledRatio (const GuestRoundTrips& measured, const SystemCallCosts& guest, const FileCallCosts& guestHidraw,
                        const SystemCallCosts& host);
