// A 10,000-record file against a simulated controller with USB full-speed
// timing: one 1 ms frame per report each way. Stop and wait cannot beat one
// round trip per exchange, so three figures come from each run:
//   whole_over_ideal  the whole transfer (FirmwareTransfer, HidCtrl, hidlink,
//                     the message thread) over exchanges x round trip;
//   whole_over_bare   the whole transfer over a bare write-and-wait loop
//                     against the same controller: the host's own share;
//   bare_over_ideal   that loop over the ideal: the simulator's share;
// and of the bare loop's single exchanges, the fastest and the median over
// the round trip, which show the controller's own timing with the least of
// the machine's load in it.
// The bare loop and the whole transfer run back to back in each repetition,
// so both meet the same load.
#include "BareExchangeLoop.h"
#include "BenchClock.h"
#include "TransferRig.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace
{
constexpr int USB_FRAME_LATENCY_US = 1000; // per report, per direction
constexpr double ROUND_TRIP_SECONDS = 2 * USB_FRAME_LATENCY_US * 1e-6;
constexpr int RECORDS_PER_FILE = 10000;
constexpr int REPETITIONS = 5;

void BM_TransferWithUsbTiming (benchmark::State& state)
{
    const int records = static_cast<int> (state.range (0));
    // The file start and every record.
    const double busIdealSeconds = (records + 1) * ROUND_TRIP_SECONDS;
    double bareSeconds = 0.0;
    double fastestRoundTrip = 0.0;
    double medianRoundTrip = 0.0;
    double wholeSeconds = 0.0;
    double wholeCpuSeconds = 0.0;

    for (auto _ : state)
    {
        {
            BareExchangeLoop bare (records, USB_FRAME_LATENCY_US);
            const auto started = BenchClock::now();

            if (! bare.run())
            {
                state.SkipWithError ("the bare loop did not get the file across");
                return;
            }

            bareSeconds += (BenchClock::now() - started).wallSeconds;
            fastestRoundTrip = bare.fastestRoundTripSeconds();
            medianRoundTrip = bare.medianRoundTripSeconds();
        }

        TransferRig rig (records, USB_FRAME_LATENCY_US);

        if (! rig.isReady())
        {
            state.SkipWithError ("the bridge did not find the simulated controller");
            return;
        }

        const auto started = BenchClock::now();
        const bool acknowledged = rig.runTransfer();
        const auto spent = BenchClock::now() - started;

        if (! acknowledged || ! rig.controllerHoldsTheFile())
        {
            state.SkipWithError ("the transfer failed or the controller holds something else");
            return;
        }

        wholeSeconds += spent.wallSeconds;
        wholeCpuSeconds += spent.cpuSeconds;
    }

    const double iterations = static_cast<double> (state.iterations());
    state.counters["whole_over_ideal"] = wholeSeconds / (iterations * busIdealSeconds);
    state.counters["whole_over_bare"] = wholeSeconds / bareSeconds;
    state.counters["bare_over_ideal"] = bareSeconds / (iterations * busIdealSeconds);
    // One exchange of the bare loop over the round trip it was given.
    state.counters["bare_fastest_exchange_over_round_trip"] = fastestRoundTrip / ROUND_TRIP_SECONDS;
    state.counters["bare_median_exchange_over_round_trip"] = medianRoundTrip / ROUND_TRIP_SECONDS;
    state.counters["ms/record"] = wholeSeconds * 1e3 / (iterations * records);
    state.counters["cpu_us/record"] = wholeCpuSeconds * 1e6 / (iterations * records);
}

double smallest (const std::vector<double>& values) { return *std::min_element (values.begin(), values.end()); }
double largest (const std::vector<double>& values) { return *std::max_element (values.begin(), values.end()); }

// Each repetition takes at least 40 s: one bare loop and one transfer.
BENCHMARK (BM_TransferWithUsbTiming)
    ->Arg (RECORDS_PER_FILE)
    ->Iterations (1)
    ->Repetitions (REPETITIONS)
    ->ComputeStatistics ("min", smallest)
    ->ComputeStatistics ("max", largest)
    ->ReportAggregatesOnly (true)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit (benchmark::kSecond);
} // namespace

BENCHMARK_MAIN();
