#include "SystemCallCalibration.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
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

    std::nth_element (samples.begin(), samples.begin() + SAMPLES / 2, samples.end());
    return samples[SAMPLES / 2];
}

void OpenAndClose (const char* path)
{
    const int fd = ::open (path, O_WRONLY | O_CLOEXEC);
    if (fd >= 0)
        ::close (fd);
}

// One hand-off is half of a ping and its pong between two threads.
double ThreadHandOffMicroseconds()
{
    std::mutex lock;
    std::condition_variable changed;
    int turn = 0; // even: the main thread's, odd: the partner's
    bool done = false;

    std::thread partner ([&] {
        std::unique_lock<std::mutex> guard (lock);
        for (;;)
        {
            changed.wait (guard, [&] { return done || turn % 2 == 1; });
            if (done)
                return;
            ++turn;
            changed.notify_all();
        }
    });

    const double roundTrip = MedianMicroseconds ([&] {
        std::unique_lock<std::mutex> guard (lock);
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
    return roundTrip / 2;
}

} // namespace

void PrintSystemCallCalibration (const char* where, const std::string& hidrawNode)
{
    char resolved[PATH_MAX];
    const double realpathUs = MedianMicroseconds ([&] { [[maybe_unused]] const char* r = ::realpath (SYSFS_LINK, resolved); });
    const double openCloseUs = MedianMicroseconds ([] { OpenAndClose (CHARACTER_DEVICE); });
    const double handOffUs = ThreadHandOffMicroseconds();

    if (hidrawNode.empty())
    {
        std::printf ("KVX-RIG-CALIBRATION %s realpath_us=%.1f open_close_us=%.1f thread_handoff_us=%.1f\n",
                     where, realpathUs, openCloseUs, handOffUs);
        return;
    }

    const double hidrawUs = MedianMicroseconds ([&] { OpenAndClose (hidrawNode.c_str()); });
    std::printf ("KVX-RIG-CALIBRATION %s realpath_us=%.1f open_close_us=%.1f hidraw_open_close_us=%.1f thread_handoff_us=%.1f\n",
                 where, realpathUs, openCloseUs, hidrawUs, handOffUs);
}
