// A 10,000-record file against a simulated controller with USB full-speed
// timing: one 1 ms frame per report each way. Stop and wait cannot beat one
// round trip per record, so the figure is the transfer's time over that bus
// ideal; what lies above 1 is the host's own share.
#include "MeasuredTransfers.h"

namespace
{
constexpr int USB_FRAME_LATENCY_US = 1000;          // per report, per direction
constexpr double ROUND_TRIP_SECONDS = 2 * USB_FRAME_LATENCY_US * 1e-6;
constexpr int RECORDS_PER_FILE = 10000;
constexpr int REPETITIONS = 3;

void BM_TransferWithUsbTiming (benchmark::State& state)
{
    MeasuredTransfers measured;

    if (! measureTransfers (state, static_cast<int> (state.range (0)), USB_FRAME_LATENCY_US, measured))
        return;

    const double busIdealSeconds = measured.recordsSent * ROUND_TRIP_SECONDS;
    state.counters["ratio_to_bus_ideal"] = measured.wallSeconds / busIdealSeconds;
    state.counters["bus_ideal_s"] = busIdealSeconds / static_cast<double> (measured.transfers);
    state.counters["ms/record"] = measured.wallSeconds * 1e3 / measured.recordsSent;
    state.counters["cpu_us/record"] = measured.cpuSeconds * 1e6 / measured.recordsSent;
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
