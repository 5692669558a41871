/*
 * Times a few system calls and a thread hand-off, prints the medians as one line of key=value
 * text, reads such a line back, and uses the figures of two machines to rescale a measured
 * library-to-hidapi time ratio. The same file calls are timed on /dev/null and on whatever path a
 * caller passes. The /dev/null figures give the host-to-guest speed of each call, and the figures
 * of the guest's hidraw path say how much each call weighs. All times are in microseconds.
 */
#include "SystemCallCalibration.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int SAMPLES = 400;
// A sysfs link and a character device that every Linux system has, the
// guest's initramfs included.
constexpr const char* SYSFS_LINK = "/sys/class/mem/null";
constexpr const char* CHARACTER_DEVICE = "/dev/null";

using Clock = std::chrono::steady_clock;

// Each sample includes one clock read. The median keeps a few preempted samples from moving the
// figure, as they would a mean.
template <typename Call>
double MedianMicroseconds (Call call)
{
    std::vector<double> samples;
    samples.reserve (SAMPLES);

    for (int i = 0; i < SAMPLES; ++i)
    {
        const auto start = Clock::now();
        call();
        samples.push_back (std::chrono::duration<double, std::micro> (Clock::now() - start).count());
    }

    // Only the middle element needs its sorted place, so a full sort is spared. With 400 samples
    // this is index 200, the upper of the two middle values.
    std::nth_element (samples.begin(), samples.begin() + SAMPLES / 2, samples.end());
    return samples[SAMPLES / 2];
}

// The flags of the open that a write makes.
constexpr int WRITE_OPEN_FLAGS = O_WRONLY | O_NONBLOCK | O_CLOEXEC;

void OpenAndClose (const char* path)
{
    const int fd = ::open (path, WRITE_OPEN_FLAGS);
    if (fd >= 0)
        ::close (fd);
}

void PinCurrentThread (int processor)
{
    cpu_set_t one;
    CPU_ZERO (&one);
    CPU_SET (processor, &one);
    ::pthread_setaffinity_np (::pthread_self(), sizeof (one), &one);
}

// One hand-off is half of a ping and its pong between two threads. The two
// run on two processors when there are two, as a reader thread and the
// message thread mostly do: left to the scheduler, the figure is a mix of
// hand-offs on one processor and across two that changes from run to run.
double ThreadHandOffMicroseconds()
{
    cpu_set_t allowed;
    CPU_ZERO (&allowed);
    const bool known = ::pthread_getaffinity_np (::pthread_self(), sizeof (allowed), &allowed) == 0;
    std::vector<int> processors;
    for (int processor = 0; known && processor < CPU_SETSIZE && processors.size() < 2; ++processor)
        if (CPU_ISSET (processor, &allowed))
            processors.push_back (processor);
    // With a single allowed processor, or an unreadable mask, neither thread is pinned and the
    // scheduler places both.
    const bool apart = processors.size() == 2;
    if (apart)
        PinCurrentThread (processors[0]);

    std::mutex lock;
    std::condition_variable changed;
    int turn = 0; // even: the main thread's, odd: the partner's
    bool done = false;

    std::thread partner ([&] {
        // A new thread inherits its creator's affinity, here processors[0], so the partner has to
        // move itself.
        if (apart)
            PinCurrentThread (processors[1]);
        std::unique_lock<std::mutex> guard (lock);
        for (;;)
        {
            // The predicate is checked under the lock before sleeping, so a ping sent before the
            // partner first waits is not lost.
            changed.wait (guard, [&] { return done || turn % 2 == 1; });
            if (done)
                return;
            ++turn;
            changed.notify_all();
        }
    });

    const double roundTrip = MedianMicroseconds ([&] {
        std::unique_lock<std::mutex> guard (lock);
        // From turn 0, this makes it 1 and wakes the partner, which makes it 2 and wakes this
        // thread. Every sample therefore starts and ends on an even turn.
        ++turn;
        changed.notify_all();
        changed.wait (guard, [&] { return turn % 2 == 0; });
    });

    {
        std::lock_guard<std::mutex> guard (lock);
        done = true;
    }
    changed.notify_all();
    partner.join();
    if (apart)
        ::pthread_setaffinity_np (::pthread_self(), sizeof (allowed), &allowed);
    return roundTrip / 2;
}

// The leading space makes the key match whole: "ioctl_us" does not match inside "
// hidraw_ioctl_us=". Returns false when the key is absent or no number follows it; in the latter
// case value has already become 0.
bool ReadFigure (const std::string& line, const char* key, double& value)
{
    const std::string field = std::string (" ") + key + "=";
    const auto at = line.find (field);
    if (at == std::string::npos)
        return false;
    char* end = nullptr;
    value = std::strtod (line.c_str() + at + field.size(), &end);
    return end != line.c_str() + at + field.size();
}

// A zero or negative whole gives 0 instead of a division by zero, so that term drops out of a sum.
double Share (double part, double whole)
{
    return whole > 0 ? part / whole : 0;
}

} // namespace

SystemCallCosts MeasureSystemCallCosts()
{
    SystemCallCosts costs;
    char resolved[PATH_MAX];
    costs.realpathUs = MedianMicroseconds ([&] { [[maybe_unused]] const char* r = ::realpath (SYSFS_LINK, resolved); });
    costs.null = MeasureFileCallCosts (CHARACTER_DEVICE);
    costs.threadHandOffUs = ThreadHandOffMicroseconds();
    return costs;
}

FileCallCosts MeasureFileCallCosts (const char* path)
{
    FileCallCosts costs;
    costs.openCloseUs = MedianMicroseconds ([&] { OpenAndClose (path); });

    // One descriptor serves all the ioctl and flock samples, which keeps the cost of opening out
    // of them. If the open fails, only openCloseUs has been set.
    const int fd = ::open (path, WRITE_OPEN_FLAGS);
    if (fd < 0)
        return costs;
    // /dev/null refuses the ioctl; the call's way into the kernel and back is
    // what it costs there.
    costs.ioctlUs = MedianMicroseconds ([&] {
        hidraw_devinfo info {};
        [[maybe_unused]] const int r = ::ioctl (fd, HIDIOCGRAWINFO, &info);
    });
    // A sample is a lock and its unlock. LOCK_NB makes a conflicting lock fail at once instead of
    // adding waiting time, and the unlock is then skipped.
    costs.flockUs = MedianMicroseconds ([&] {
        if (::flock (fd, LOCK_SH | LOCK_NB) == 0)
            ::flock (fd, LOCK_UN);
    });
    ::close (fd);
    return costs;
}

std::string CalibrationLine (const char* where, const SystemCallCosts& costs, const FileCallCosts* hidraw)
{
    char line[512];
    int used = std::snprintf (line, sizeof (line),
                              "KVX-RIG-CALIBRATION %s realpath_us=%.1f open_close_us=%.1f ioctl_us=%.1f flock_us=%.1f", where,
                              costs.realpathUs, costs.null.openCloseUs, costs.null.ioctlUs, costs.null.flockUs);
    // The hidraw figures are optional, and used carries the position where the next piece is
    // appended.
    if (hidraw != nullptr)
        used += std::snprintf (line + used, sizeof (line) - static_cast<size_t> (used),
                               " hidraw_open_close_us=%.1f hidraw_ioctl_us=%.1f hidraw_flock_us=%.1f",
                               hidraw->openCloseUs, hidraw->ioctlUs, hidraw->flockUs);
    std::snprintf (line + used, sizeof (line) - static_cast<size_t> (used), " thread_handoff_us=%.1f",
                   costs.threadHandOffUs);
    return line;
}

// Order in the line does not matter, since each key is searched from the start. Reading stops at
// the first bad key, so on false the earlier fields of costs may already be overwritten. Figures
// come back rounded to 0.1.
bool ParseCalibrationLine (const std::string& line, SystemCallCosts& costs)
{
    return ReadFigure (line, "realpath_us", costs.realpathUs) && ReadFigure (line, "open_close_us", costs.null.openCloseUs)
        && ReadFigure (line, "ioctl_us", costs.null.ioctlUs) && ReadFigure (line, "flock_us", costs.null.flockUs)
        && ReadFigure (line, "thread_handoff_us", costs.threadHandOffUs);
}

// Splits the library's extra time over hidapi into a write part and a remainder, and scales each
// by its own host-to-guest speed. With hidapi 100, library 160, and writes of 20 and 50,
// writeExtra is 30 and handOffExtra is 30. Scales of 0.35 and 0.5 give (100 + 10.5 + 15) / 100 =
// 1.255, against 1.6 unscaled.
double HostScaledRatio (const GuestRoundTrips& measured, const SystemCallCosts& guest, const FileCallCosts& guestHidraw,
                        const SystemCallCosts& host)
{
    const double writeExtra = measured.libraryWriteUs - measured.hidapiWriteUs;
    const double handOffExtra = (measured.libraryUs - measured.hidapiUs) - writeExtra;

    const double hidrawCalls = guestHidraw.openCloseUs + guestHidraw.ioctlUs + guestHidraw.flockUs;
    // A weighted mean: guest hidraw costs of 10, 5 and 5 weigh 0.5, 0.25 and 0.25, so
    // host-to-guest ratios of 0.5, 0.2 and 0.2 give 0.35.
    const double writeScale = Share (guestHidraw.openCloseUs, hidrawCalls) * Share (host.null.openCloseUs, guest.null.openCloseUs)
        + Share (guestHidraw.ioctlUs, hidrawCalls) * Share (host.null.ioctlUs, guest.null.ioctlUs)
        + Share (guestHidraw.flockUs, hidrawCalls) * Share (host.null.flockUs, guest.null.flockUs);
    const double handOffScale = Share (host.threadHandOffUs, guest.threadHandOffUs);

    return Share (measured.hidapiUs + writeExtra * writeScale + handOffExtra * handOffScale, measured.hidapiUs);
}
