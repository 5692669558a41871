#include "RestartWait.h"

#include "ConsoleServices.h"

#include "app/TransferLink.h"
#include "os/ControllerPort.h"

#include <chrono>

namespace
{
// How often the wait looks at the bus between device messages.
constexpr int PUMP_INTERVAL_MS = 50;
// A restart that the system reported without a removal (both seen in one
// rescan) is still found by looking now and then.
constexpr auto LOOK_INTERVAL = std::chrono::seconds (1);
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
    auto nextLook = Clock::now() + LOOK_INTERVAL;
    int arrivalsLookedAt = 0;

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
        const auto finding = findRestartedController (updated, listControllers(), usbPortOfDevice);

        if (finding.kind == RestartFinding::Kind::cannotTell && departures > 0)
            return { ReadBack::Kind::cannotTell, -1 };

        // Before it left, the controller listed is the one not yet restarted.
        const bool restarted = departures > 0 || finding.controller.path != updated.path;

        if (finding.kind == RestartFinding::Kind::back && restarted)
            return { ReadBack::Kind::back, finding.controller.firmwareVersion };
    }

    return { ReadBack::Kind::notBack, -1 };
}
