#include "PreciseWait.h"

#include <thread>

#ifdef __linux__
#include <cerrno>
#include <ctime>
#include <sys/prctl.h>
#endif

namespace kvxsim
{

namespace
{
// A timer's wake-up comes late by the time the system takes to run the thread
// again: tens of microseconds in a virtual machine, more under load. The last
// stretch before the deadline is therefore spent spinning on the clock, which
// costs at most this much processor time per wait and ends within a
// microsecond of the deadline.
constexpr auto FINAL_SPIN = std::chrono::microseconds (100);

void sleepOnTimerUntil (PreciseClock::time_point until)
{
    if (until <= PreciseClock::now())
        return;

#ifdef __linux__
    // steady_clock is CLOCK_MONOTONIC on Linux, so its time points are the
    // clock's own readings and can be slept on as absolute deadlines.
    static_assert (PreciseClock::is_steady, "an absolute deadline needs the monotonic clock");
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds> (until.time_since_epoch());

    timespec deadline {};
    deadline.tv_sec = static_cast<time_t> (sinceEpoch.count() / 1000000000);
    deadline.tv_nsec = static_cast<long> (sinceEpoch.count() % 1000000000);

    while (clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR)
    {
    }
#else
    std::this_thread::sleep_until (until);
#endif
}

void spinUntil (PreciseClock::time_point until)
{
    while (PreciseClock::now() < until)
    {
    }
}
} // namespace

void useFineTimerSlackForThisThread()
{
#ifdef __linux__
    prctl (PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

void sleepUntil (PreciseClock::time_point until)
{
    sleepOnTimerUntil (until - FINAL_SPIN);
    spinUntil (until);
}

} // namespace kvxsim
