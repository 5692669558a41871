// Devices that restart themselves: the removal happens at once, the arrival
// after the restart delay, on a scheduler thread of the bus's own.
#include "SimBusImpl.h"

#include <algorithm>

namespace kvxsim
{

void SimBus::Impl::scheduleReplugLocked (int deviceId, uint16_t revision)
{
    scheduledReplugs.push_back ({ std::chrono::steady_clock::now() + std::chrono::milliseconds (restartDelayMs),
                                  enumerations, deviceId, revision });

    // While the bus shuts down the entry waits; the reset that follows drops it.
    if (! schedulerRunning && ! schedulerStopping)
    {
        schedulerRunning = true;
        // Runs until the bus shuts down (see SimBus::shutDown).
        scheduler = std::thread ([this] {
            std::unique_lock<std::mutex> guard (lock);
            runScheduler (guard);
        });
    }

    scheduleChanged.notify_all();
}

void SimBus::Impl::noteEnumerationLocked()
{
    ++enumerations;

    if (! scheduledReplugs.empty())
        scheduleChanged.notify_all();
}

bool SimBus::Impl::replugIsDue (const ScheduledReplug& replug, std::chrono::steady_clock::time_point now) const
{
    if (now < replug.due)
        return false;

    const bool nobodyWatches = broadcastWindows.empty();
    return nobodyWatches || enumerations > replug.enumerationsAtRemoval || now >= replug.due + HOST_LOOK_LIMIT;
}

void SimBus::Impl::runScheduler (std::unique_lock<std::mutex>& guard)
{
    while (! schedulerStopping)
    {
        const auto now = std::chrono::steady_clock::now();
        const auto due = std::find_if (scheduledReplugs.begin(), scheduledReplugs.end(),
                                       [&] (const ScheduledReplug& replug) { return replugIsDue (replug, now); });

        if (due == scheduledReplugs.end())
        {
            if (scheduledReplugs.empty())
            {
                scheduleChanged.wait (guard);
            }
            else
            {
                // Woken by an enumeration, a new entry, or the next time limit.
                auto next = scheduledReplugs.front().due + HOST_LOOK_LIMIT;

                for (const auto& replug : scheduledReplugs)
                    next = std::min (next, replug.due > now ? replug.due : replug.due + HOST_LOOK_LIMIT);

                scheduleChanged.wait_until (guard, next);
            }

            continue;
        }

        const auto replug = *due;
        scheduledReplugs.erase (due);

        if (auto* device = findDevice (replug.deviceId))
        {
            device->config.revision = replug.revision;
            plugLocked (*device);
        }
    }

    schedulerRunning = false;
}

} // namespace kvxsim
