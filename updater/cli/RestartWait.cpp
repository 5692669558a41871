#include "RestartWait.h"

#include "ConsoleServices.h"

#include "app/TransferLink.h"
#include "os/ControllerPort.h"

#include <algorithm>
#include <chrono>

namespace
{
// How often the wait looks at the bus between device messages.
constexpr int PUMP_INTERVAL_MS = 50;
// The bus is also looked at this often: a program that shares the library
// with another client is told of no device changes, and a controller is gone
// for far longer than this while it restarts.
constexpr auto LOOK_INTERVAL = std::chrono::milliseconds (100);
} // namespace

RestartWait::RestartWait (TransferLink& link)
{
    link.onControllerChangeAfterStart = [this] (bool present, int) { ++(present ? arrivals : departures); };
}

ReadBack RestartWait::wait (const UpdatedController& updated, int timeoutSeconds, const ConsoleProtection& protection)
{
    if (timeoutSeconds <= 0)
        return {};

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
            return { ReadBack::Kind::stopped, -1 };

        const auto now = Clock::now();

        if (arrivals == arrivalsLookedAt && now < nextLook)
            continue;

        arrivalsLookedAt = arrivals;
        nextLook = now + LOOK_INTERVAL;
        const auto present = listControllers();
        seenGone = seenGone || departures > 0
            || std::none_of (present.begin(), present.end(), [&] (const Controller& c) { return c.path == updated.path; });

        // Before it left, the controller listed is the one not yet restarted.
        if (! seenGone)
            continue;

        const auto finding = findRestartedController (updated, present, usbPortOfDevice);

        if (finding.kind == RestartFinding::Kind::cannotTell)
            return { ReadBack::Kind::cannotTell, -1 };

        if (finding.kind == RestartFinding::Kind::back)
            return { ReadBack::Kind::back, finding.controller.firmwareVersion };
    }

    return { ReadBack::Kind::notBack, -1 };
}
