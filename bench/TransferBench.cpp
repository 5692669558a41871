// The software cost of the transfer: a whole file sent through the real host
// path to a simulated controller that answers at once, so that every
// microsecond measured is spent in the updater, hidlink, the bus and the
// threads and messages between them.
#include "MeasuredTransfers.h"

namespace
{
constexpr int NO_LATENCY_US = 0;
constexpr int RECORDS_PER_TRANSFER = 2000;
// The machine is shared: the median of several runs says more than one.
constexpr int REPETITIONS = 5;

void BM_TransferSoftwareCost (benchmark::State& state)
{
    MeasuredTransfers measured;

    if (! measureTransfers (state, static_cast<int> (state.range (0)), NO_LATENCY_US, measured))
        return;

    state.counters["records/s"] = measured.recordsSent / measured.wallSeconds;
    state.counters["us/record"] = measured.wallSeconds * 1e6 / measured.recordsSent;
    state.counters["cpu_us/record"] = measured.cpuSeconds * 1e6 / measured.recordsSent;
    state.counters["switches/record"] = measured.contextSwitches / measured.recordsSent;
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
