#include "PreciseWait.h"

#include <thread>

#ifdef __linux__
#include <cerrno>
#include <ctime>
#include <sys/prctl.h>
#endif

namespace kvxsim
{

void useFineTimerSlackForThisThread()
{
#ifdef __linux__
    prctl (PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

void sleepUntil (PreciseClock::time_point until)
{
#ifdef __linux__
    // steady_clock is CLOCK_MONOTONIC on Linux, so its time points are the
    // clock's own readings and can be slept on as absolute deadlines.
    static_assert (PreciseClock::is_steady, "an absolute deadline needs the monotonic clock");
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds> (until.time_since_epoch());

    if (sinceEpoch.count() <= 0)
        return;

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

} // namespace kvxsim
