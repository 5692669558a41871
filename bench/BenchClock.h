// Wall-clock and whole-process CPU time read together, so that a benchmark can
// report both for exactly the span it measures.
#pragma once

#include <chrono>
#include <ctime>

struct BenchClock
{
    struct Span
    {
        double wallSeconds;
        double cpuSeconds;
    };

    struct Point
    {
        std::chrono::steady_clock::time_point wall;
        double cpuSeconds;

        Span operator- (const Point& earlier) const
        {
            return { std::chrono::duration<double> (wall - earlier.wall).count(), cpuSeconds - earlier.cpuSeconds };
        }
    };

    static Point now()
    {
        timespec cpu {};
        clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &cpu);
        return { std::chrono::steady_clock::now(), static_cast<double> (cpu.tv_sec) + cpu.tv_nsec * 1e-9 };
    }
};
