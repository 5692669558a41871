// Waiting for a point in time to the microsecond. A condition variable's timed
// wait can overshoot by the thread's timer slack (50 µs by default on Linux)
// plus a wake-up; a simulated controller that wants its round trip to be the
// latency it was given sleeps the last stretch on the absolute deadline.
#pragma once

#include <chrono>

namespace kvxsim
{

using PreciseClock = std::chrono::steady_clock;

// Timed waits of the calling thread end as close to their deadline as the
// system allows (on Linux: a timer slack of 1 ns). Once per thread.
void useFineTimerSlackForThisThread();

// Returns at `until` or soon after, never before: a timer wakes the thread
// shortly before it and the thread spins on the clock for the rest, at most
// 100 µs. Not interruptible: callers keep the stretch they sleep this way short.
void sleepUntil (PreciseClock::time_point until);

} // namespace kvxsim
