/*
 * Turns running signal counts into one action per look, remembering across calls what was already
 * seen and whether a stop was reached.
 */
#include "StopRequests.h"

StopRequests::Action StopRequests::take (const StopSignals& signals, Clock::time_point now)
{
    Action action = Action::none;

    for (; interruptsSeen < signals.interrupts; ++interruptsSeen)
    {
        // Two new presses in one look share the same time, so the second stops without a warning.
        if (awaitingConfirmation && now - firstInterruptAt <= CONFIRM_WINDOW)
        {
            stopped = true;
            break;
        }

        awaitingConfirmation = true;
        firstInterruptAt = now;
        action = Action::warn;
    }

    if (signals.terminate)
        stopped = true;

    return stopped ? Action::stop : action;
}

bool StopRequests::isFirstHeldSuspend (const StopSignals& signals)
{
    if (! signals.suspend || suspendNoted)
        return false;

    suspendNoted = true;
    return true;
}
