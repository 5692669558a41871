#pragma once

#include "transfer/RestartCheck.h"

#include <string>
#include <vector>

class ConsoleProtection;
class TransferLink;

// What the wait for the controller's restart after a completed update found.
struct ReadBack
{
    enum class Kind
    {
        notWaited,    // the wait was turned off (--restart-timeout 0)
        back,         // it came back; version is the firmware it now runs
        notBack,      // it did not come back in time
        notConfirmed, // which controller is it, or what it runs, cannot be told; reason says why
        stopped       // the user stopped the wait
    };

    Kind kind = Kind::notWaited;
    int version = -1;
    std::string reason;
};

// Watches the link's controller from before the transfer starts, so that a
// restart that comes quickly after the last answer is not missed.
class RestartWait final
{
public:
    explicit RestartWait (TransferLink& link);

    // After the transfer ended in success: waits up to timeoutSeconds for the
    // controller to leave and come back, then reads its firmware version the
    // way the ready screen does. Window messages are pumped meanwhile; a
    // Ctrl+C or a request to terminate that protection counts from now on
    // ends the wait at once, since nothing is at stake any more.
    ReadBack wait (const UpdatedController& updated, int timeoutSeconds, const ConsoleProtection& protection);

    // True once the controller has left since the transfer started.
    bool hasSeenDeparture() const noexcept { return departures > 0; }
    // How many times the controller (or one taken for it) arrived since.
    int arrivalsSeen() const noexcept { return arrivals; }

private:
    int departures = 0;
    int arrivals = 0;
};
