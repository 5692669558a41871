#pragma once

#include "ConsoleServices.h"

#include <chrono>

// What the user's signals mean for a firmware transfer in flight. Stopping it
// leaves the controller without a whole firmware, so a first Ctrl+C only
// warns; a second one within CONFIRM_WINDOW of it stops; one later than that
// is a new first one. A request to terminate stops at once.
class StopRequests final
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration CONFIRM_WINDOW = std::chrono::seconds (5);

    enum class Action
    {
        none, // nothing new
        warn, // a first Ctrl+C: tell what stopping would do and how to stop
        stop  // stop the transfer (and from then on always stop)
    };

    // signals: as ConsoleProtection::signals gives them; now: when they were
    // looked at, which is taken as the time of every press new since the last
    // look (the caller looks often).
    Action take (const StopSignals& signals, Clock::time_point now);

    // True the first time signals hold a stop by the terminal, which the
    // program then holds until the transfer has ended: the user is told once.
    bool isFirstHeldSuspend (const StopSignals& signals);

    // What the user is told then.
    static constexpr const char* SUSPEND_HELD_NOTE = "kvx-update: a firmware update is under way; the program stops when the transfer has ended "
                                                     "(stopped now, the controller's answers would time out).\n";

private:
    bool suspendNoted = false;
    unsigned interruptsSeen = 0;
    bool awaitingConfirmation = false;
    bool stopped = false;
    Clock::time_point firstInterruptAt;
};
