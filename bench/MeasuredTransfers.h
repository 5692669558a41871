// The measuring loop both transfer benchmarks share: one whole transfer per
// iteration, timed by wall clock and by the process's CPU time, and the
// controller's image checked against the file at the end.
#pragma once

#include "BenchClock.h"
#include "TransferRig.h"

#include <benchmark/benchmark.h>

#include <cstdint>

struct MeasuredTransfers
{
    double wallSeconds = 0.0;
    double cpuSeconds = 0.0; // all threads: update, message, reader and controller
    double contextSwitches = 0.0;
    int64_t transfers = 0;
    double recordsSent = 0.0;
};

// False, with the benchmark marked as failed, when the rig found no
// controller, a transfer failed or the controller holds something else.
inline bool measureTransfers (benchmark::State& state, int records, int latencyMicroseconds, MeasuredTransfers& measured)
{
    TransferRig rig (records, latencyMicroseconds);

    if (! rig.isReady())
    {
        state.SkipWithError ("the bridge did not find the simulated controller");
        return false;
    }

    for (auto _ : state)
    {
        // Each transfer after the first takes a new link, opened off the clock.
        state.PauseTiming();
        const bool ready = rig.prepareTransfer();
        state.ResumeTiming();

        if (! ready)
        {
            state.SkipWithError ("the bridge did not find the simulated controller");
            return false;
        }

        const auto started = BenchClock::now();
        const bool acknowledged = rig.runTransfer();
        const auto spent = BenchClock::now() - started;

        if (! acknowledged)
        {
            state.SkipWithError ("the transfer failed");
            return false;
        }

        measured.wallSeconds += spent.wallSeconds;
        measured.cpuSeconds += spent.cpuSeconds;
        measured.contextSwitches += spent.contextSwitches;
        ++measured.transfers;
    }

    if (! rig.controllerHoldsTheFile())
    {
        state.SkipWithError ("the controller's image differs from the file");
        return false;
    }

    measured.recordsSent = static_cast<double> (measured.transfers) * records;
    return measured.transfers > 0;
}
