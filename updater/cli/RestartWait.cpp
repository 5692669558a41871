#include "RestartWait.h"

#include "ConsoleServices.h"

#include "transfer/TransferLink.h"

#include <algorithm>
#include <chrono>

namespace
{
// The bus is also looked at this often: a program that shares the library
// with another client is told of no device changes, and a controller is gone
// for far longer than this while it restarts.
constexpr auto LOOK_INTERVAL = std::chrono::milliseconds (100);

bool isListed (const std::vector<Controller>& present, const UpdatedController& updated)
{
    return std::any_of (present.begin(), present.end(), [&] (const Controller& c) {
        return c.model == updated.model && updated.identity.isSameDevice (c.identity);
    });
}

ReadBack readBackOf (const RestartFinding& finding)
{
    switch (finding.kind)
    {
        case RestartFinding::Kind::back:
            return { ReadBack::Kind::back, finding.controller.firmwareVersion, {} };
        case RestartFinding::Kind::notConfirmed:
            return { ReadBack::Kind::notConfirmed, -1, finding.reason };
        case RestartFinding::Kind::notBack:
            break;
    }

    return { ReadBack::Kind::notBack, -1, {} };
}
} // namespace

RestartWait::RestartWait (TransferLink& link)
{
    link.onControllerChangeAfterStart = [this] (bool present, int) { ++(present ? arrivals : departures); };
}

ReadBack RestartWait::wait (const UpdatedController& updated, int timeoutSeconds, const ConsoleProtection& protection)
{
    if (timeoutSeconds <= 0)
        return {};

    // Without its USB device known, no controller that comes back is it.
    if (! updated.identity.isKnown())
        return readBackOf (findRestartedController (updated, {}));

    const unsigned interruptsBefore = protection.signals().interrupts;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds (timeoutSeconds);
    auto nextLook = Clock::now();
    int arrivalsLookedAt = arrivals;
    bool seenGone = departures > 0;

    while (Clock::now() < deadline)
    {
        pumpWindowMessages (PUMP_INTERVAL_MS);
        const auto signals = protection.signals();

        if (signals.terminate || signals.interrupts != interruptsBefore)
            return { ReadBack::Kind::stopped, -1, {} };

        const auto now = Clock::now();

        if (arrivals == arrivalsLookedAt && now < nextLook)
            continue;

        arrivalsLookedAt = arrivals;
        nextLook = now + LOOK_INTERVAL;
        const auto present = listControllers();
        seenGone = seenGone || departures > 0 || ! isListed (present, updated);

        // Before it left, the controller listed is the one not yet restarted.
        if (! seenGone)
            continue;

        const auto finding = findRestartedController (updated, present);

        if (finding.kind != RestartFinding::Kind::notBack)
            return readBackOf (finding);
    }

    return { ReadBack::Kind::notBack, -1, {} };
}
