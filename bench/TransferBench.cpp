// The software cost of the transfer: a whole file sent through the real host
// path to a simulated controller that answers at once, so that every
// microsecond measured is spent in the updater, hidlink, the bus and the
// threads and messages between them.
#include "BenchClock.h"
#include "TransferRig.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int NO_LATENCY_US = 0;
constexpr int RECORDS_PER_TRANSFER = 2000;
// The machine is shared: the median of several runs says more than one.
constexpr int REPETITIONS = 5;

void BM_TransferSoftwareCost (benchmark::State& state)
{
    const int records = static_cast<int> (state.range (0));
    TransferRig rig (records, NO_LATENCY_US);

    if (! rig.isReady())
    {
        state.SkipWithError ("the bridge did not find the simulated controller");
        return;
    }

    double wallSeconds = 0.0;
    double cpuSeconds = 0.0;
    int64_t transfers = 0;

    for (auto _ : state)
    {
        const auto started = BenchClock::now();
        const bool acknowledged = rig.runTransfer();
        const auto spent = BenchClock::now() - started;

        if (! acknowledged)
        {
            state.SkipWithError ("the transfer failed");
            return;
        }

        wallSeconds += spent.wallSeconds;
        cpuSeconds += spent.cpuSeconds;
        ++transfers;
    }

    if (! rig.controllerHoldsTheFile())
    {
        state.SkipWithError ("the controller's image differs from the file");
        return;
    }

    const double recordsSent = static_cast<double> (transfers) * records;
    state.counters["records/s"] = recordsSent / wallSeconds;
    state.counters["us/record"] = wallSeconds * 1e6 / recordsSent;
    // All threads of the process: update, message, reader and controller.
    state.counters["cpu_us/record"] = cpuSeconds * 1e6 / recordsSent;
}

BENCHMARK (BM_TransferSoftwareCost)
    ->Arg (RECORDS_PER_TRANSFER)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Repetitions (REPETITIONS)
    ->ReportAggregatesOnly (true)
    ->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
