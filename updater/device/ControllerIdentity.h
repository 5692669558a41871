#pragma once

#include "os/LoadedHidlink.h"

#include <string>

// Which USB device a controller is: the same whichever of its HID interfaces
// is asked, and across its restarts. The port is where it is plugged as the
// system names it ("1-1.2" on Linux, the USB device's instance id on Windows,
// "sim-1" on the simulated bus); the serial is the one the device reports.
struct ControllerIdentity
{
    std::string port;   // empty when the system tells none
    std::string serial; // empty when the device reports none

    // Only a controller whose port is known can be told from another of its
    // model; without it, nothing about it is ever taken for granted.
    bool isKnown() const noexcept { return ! port.empty(); }

    // The same USB device: the same port, and the same serial where both
    // report one (another controller plugged into the port is not it).
    bool isSameDevice (const ControllerIdentity& other) const noexcept
    {
        if (! isKnown() || port != other.port)
            return false;

        return serial.empty() || other.serial.empty() || serial == other.serial;
    }

    // "1-1.2", "1-1.2, serial K123"; "unknown" without a port.
    std::string describe() const { return ! isKnown() ? std::string ("unknown") : port + (serial.empty() ? "" : ", serial " + serial); }
};

// The identity of the device of a HID number and its own release number (the
// firmware version number it runs, -1 when the system does not tell), asked
// through one call of hidlink. readRelease receives -1 for a number without a
// device.
using ControllerIdentityQuery = ControllerIdentity (*) (int hidNo, int& release);

// The identity of the device of a HID number and its own release number, as
// the hidlink library loaded in this process tells them at run time.
inline ControllerIdentity loadedControllerIdentity (int hidNo, int& release)
{
    const LoadedIdentity loaded = identityFromLoadedHidlink (hidNo);
    release = loaded.release;
    return { loaded.port, loaded.serial };
}
