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

std::vector<ReadBack> RestartWait::waitForGroup (const std::vector<UpdatedController>& group, const std::vector<const RestartWait*>& watches,
                                                 int timeoutSeconds, const ConsoleProtection& protection)
{
    const size_t count = group.size();
    std::vector<ReadBack> readBacks (count);

    if (timeoutSeconds <= 0 || count == 0)
        return readBacks;

    const unsigned interruptsBefore = protection.signals().interrupts;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds (timeoutSeconds);
    auto nextLook = Clock::now();
    std::vector<bool> known (count, false);
    std::vector<bool> seenGone (count, false);
    int arrivalsLookedAt = -1;

    // A member whose USB device is not known is not confirmed at once.
    for (size_t i = 0; i < count; ++i)
    {
        if (! group[i].identity.isKnown())
        {
            readBacks[i] = readBackOf (findRestartedController (group[i], {}));
            known[i] = true;
        }
    }

    const auto arrivalsSoFar = [&] {
        int sum = 0;

        for (const auto* watch : watches)
            sum += watch != nullptr ? watch->arrivals : 0;

        return sum;
    };

    const auto look = [&] {
        const auto present = listControllers();

        for (size_t i = 0; i < count; ++i)
        {
            if (known[i])
                continue;

            const auto* watch = i < watches.size() ? watches[i] : nullptr;
            seenGone[i] = seenGone[i] || (watch != nullptr && watch->departures > 0) || ! isListed (present, group[i]);

            // Before it left, the controller listed is the one not yet restarted.
            if (! seenGone[i])
                continue;

            const auto finding = findRestartedController (group[i], present);

            if (finding.kind == RestartFinding::Kind::notBack)
                continue;

            readBacks[i] = readBackOf (finding);
            known[i] = true;
        }
    };

    while (std::find (known.begin(), known.end(), false) != known.end())
    {
        if (Clock::now() >= deadline)
        {
            look();

            for (size_t i = 0; i < count; ++i)
                if (! known[i])
                    readBacks[i] = { ReadBack::Kind::notBack, -1, {} };

            break;
        }

        pumpWindowMessages (PUMP_INTERVAL_MS);
        const auto signals = protection.signals();

        if (signals.terminate || signals.interrupts != interruptsBefore)
        {
            for (size_t i = 0; i < count; ++i)
                if (! known[i])
                    readBacks[i] = { ReadBack::Kind::stopped, -1, {} };

            break;
        }

        const auto now = Clock::now();

        if (arrivalsSoFar() == arrivalsLookedAt && now < nextLook)
            continue;

        arrivalsLookedAt = arrivalsSoFar();
        nextLook = now + LOOK_INTERVAL;
        look();
    }

    return readBacks;
}
