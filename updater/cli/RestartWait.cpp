#include "RestartWait.h"

#include "ConsoleServices.h"

#include "transfer/TransferLink.h"
#include "os/ControllerPort.h"

#include <algorithm>
#include <chrono>

namespace
{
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

std::vector<ReadBack> RestartWait::waitForGroup (RestartGroup group, const std::vector<const RestartWait*>& watches,
                                                 int timeoutSeconds, const ConsoleProtection& protection)
{
    const size_t count = group.updated.size();
    std::vector<ReadBack> readBacks (count);

    if (timeoutSeconds <= 0 || count == 0)
        return readBacks;

    const unsigned interruptsBefore = protection.signals().interrupts;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds (timeoutSeconds);
    auto nextLook = Clock::now();
    std::vector<bool> known (count, false);
    int arrivalsLookedAt = -1;
    group.seenGone.assign (count, false);

    const auto arrivalsSoFar = [&] {
        int sum = 0;

        for (const auto* watch : watches)
            sum += watch != nullptr ? watch->arrivals : 0;

        return sum;
    };

    const auto look = [&] (bool atDeadline) {
        const auto present = listControllers();

        for (size_t i = 0; i < count; ++i)
        {
            const auto* watch = i < watches.size() ? watches[i] : nullptr;
            const auto& path = group.updated[i].path;
            group.seenGone[i] = group.seenGone[i] || (watch != nullptr && watch->departures > 0)
                || std::none_of (present.begin(), present.end(), [&] (const Controller& c) { return c.path == path; });
        }

        const auto findings = findRestartedControllers (group, present, usbPortOfDevice, atDeadline);

        for (size_t i = 0; i < count; ++i)
        {
            if (known[i])
                continue;

            if (findings[i].kind == RestartFinding::Kind::back)
                readBacks[i] = { ReadBack::Kind::back, findings[i].controller.firmwareVersion };
            else if (findings[i].kind == RestartFinding::Kind::cannotTell)
                readBacks[i] = { ReadBack::Kind::cannotTell, -1 };
            else
                continue;

            known[i] = true;
        }
    };

    while (std::find (known.begin(), known.end(), false) != known.end())
    {
        if (Clock::now() >= deadline)
        {
            look (true);

            for (size_t i = 0; i < count; ++i)
                if (! known[i])
                    readBacks[i] = { ReadBack::Kind::notBack, -1 };

            break;
        }

        pumpWindowMessages (PUMP_INTERVAL_MS);
        const auto signals = protection.signals();

        if (signals.terminate || signals.interrupts != interruptsBefore)
        {
            for (size_t i = 0; i < count; ++i)
                if (! known[i])
                    readBacks[i] = { ReadBack::Kind::stopped, -1 };

            break;
        }

        const auto now = Clock::now();

        if (arrivalsSoFar() == arrivalsLookedAt && now < nextLook)
            continue;

        arrivalsLookedAt = arrivalsSoFar();
        nextLook = now + LOOK_INTERVAL;
        look (false);
    }

    return readBacks;
}
