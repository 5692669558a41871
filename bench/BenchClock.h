// Wall-clock and whole-process CPU time read together, with the process's
// context switches, so that a benchmark can report them for exactly the span
// it measures.
#pragma once

#include <chrono>
#include <ctime>

#include <sys/resource.h>

struct BenchClock
{
    struct Span
    {
        double wallSeconds;
        double cpuSeconds;
        double contextSwitches; // voluntary and involuntary, of every thread
    };

    struct Point
    {
        std::chrono::steady_clock::time_point wall;
        double cpuSeconds;
        double contextSwitches;

        Span operator- (const Point& earlier) const
        {
            return { std::chrono::duration<double> (wall - earlier.wall).count(), cpuSeconds - earlier.cpuSeconds,
                     contextSwitches - earlier.contextSwitches };
        }
    };

    static Point now()
    {
        timespec cpu {};
        clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &cpu);
        // RUSAGE_SELF sums the switches of all threads, ended ones included.
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return { std::chrono::steady_clock::now(), static_cast<double> (cpu.tv_sec) + cpu.tv_nsec * 1e-9,
                 static_cast<double> (usage.ru_nvcsw + usage.ru_nivcsw) };
    }
};
