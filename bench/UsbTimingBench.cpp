// A 10,000-record file against a simulated controller with USB full-speed
// timing: one 1 ms frame per report each way. Stop and wait cannot beat one
// round trip per record, so the figure is the transfer's time over that bus
// ideal; what lies above 1 is the host's own share.
#include "BenchClock.h"
#include "TransferRig.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int USB_FRAME_LATENCY_US = 1000;          // per report, per direction
constexpr double ROUND_TRIP_SECONDS = 2 * USB_FRAME_LATENCY_US * 1e-6;
constexpr int RECORDS_PER_FILE = 10000;
constexpr int REPETITIONS = 3;

void BM_TransferWithUsbTiming (benchmark::State& state)
{
    const int records = static_cast<int> (state.range (0));
    TransferRig rig (records, USB_FRAME_LATENCY_US);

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
    const double busIdealSeconds = recordsSent * ROUND_TRIP_SECONDS;
    state.counters["ratio_to_bus_ideal"] = wallSeconds / busIdealSeconds;
    state.counters["bus_ideal_s"] = busIdealSeconds / static_cast<double> (transfers);
    state.counters["ms/record"] = wallSeconds * 1e3 / recordsSent;
    state.counters["cpu_us/record"] = cpuSeconds * 1e6 / recordsSent;
}

// Each run takes at least 20 s: one transfer per run, the median of a few runs.
BENCHMARK (BM_TransferWithUsbTiming)
    ->Arg (RECORDS_PER_FILE)
    ->Iterations (1)
    ->Repetitions (REPETITIONS)
    ->ReportAggregatesOnly (true)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit (benchmark::kSecond);
} // namespace

BENCHMARK_MAIN();
