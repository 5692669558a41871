// The soak: many whole transfers through the product path (FirmwareTransfer,
// HidCtrl, hidlink on the simulated bus) against the simulated controller,
// with random file sizes, group sizes and latencies, and a random fault at a
// random step in some of the runs. Every outcome is checked:
//   - done only with the image byte for byte at the controller,
//   - failed only where the fault makes it fail, done where it does not,
//   - never a stall beyond the protocol's bounds (a watchdog; the stacks of
//     all threads are printed when one happens),
//   - flat resident memory and thread count over the runs.
// Prints the counts; exits 0 only when every check held.
//
//   soak_transfers [--runs N] [--seed S] [--max-records R] [--max-latency-us U]
//                  [--fault-share F] [--rss-growth-limit-kib K]
#include "ProcessFigures.h"
#include "SoakPlan.h"
#include "TransferRig.h"

#include "transfer/ScreenCodes.h"
#include "transfer/TransferProtocol.h"

#include <SimBus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace
{
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A bounded wait may overrun its limit by this much on a loaded machine.
constexpr milliseconds BOUNDED_WAIT_SLACK { 3000 };
// An endless wait (a group's or file's last record) for an answer that a
// silenced controller will never give: a user would pull the controller after
// a while; the soak does so after this plus the round trip.
constexpr milliseconds ENDLESS_WAIT_PATIENCE { 1000 };
// Any other endless wait gets its answer within this, however loaded the
// machine; beyond it the run has stalled.
constexpr milliseconds ENDLESS_WAIT_LIMIT { 10000 };
// Between commands and answers the transfer thread never rests this long.
constexpr milliseconds BUSY_LIMIT { 10000 };
// A progress line on stderr every this many runs.
constexpr int PROGRESS_EVERY_RUNS = 500;
// After the pull the transfer must end within this.
constexpr milliseconds AFTER_PULL_LIMIT { 5000 };

struct Options
{
    int runs = 200;
    unsigned seed = 1;
    SoakLimits limits;
    uint64_t rssGrowthLimitKib = 8192;
};

struct Counts
{
    int done = 0;
    int failed = 0;
    int withFault = 0;
    int pulledAfterEndlessWait = 0;
    int stalls = 0;
    int wrongOutcomes = 0;
    int wrongImages = 0;
    int notReady = 0;
};

bool parseOptions (int argc, char** argv, Options& options)
{
    for (int index = 1; index < argc; ++index)
    {
        const std::string name = argv[index];

        if (index + 1 >= argc)
            return false;

        const char* value = argv[++index];
        char* end = nullptr;
        const double number = std::strtod (value, &end);

        if (end == value || *end != 0 || number < 0)
            return false;

        if (name == "--runs")
            options.runs = static_cast<int> (number);
        else if (name == "--seed")
            options.seed = static_cast<unsigned> (number);
        else if (name == "--max-records")
            options.limits.maxRecords = std::max (1, static_cast<int> (number));
        else if (name == "--max-latency-us")
            options.limits.maxLatencyMicros = std::max (1, static_cast<int> (number));
        else if (name == "--fault-share")
            options.limits.faultShare = number;
        else if (name == "--rss-growth-limit-kib")
            options.rssGrowthLimitKib = static_cast<uint64_t> (number);
        else
            return false;
    }

    return true;
}

// Watches one transfer from the message thread. Pulls the controller when
// the transfer waits without end for an answer that a fault swallowed, and
// gives up (after printing every thread's stack) on a stall.
class Watchdog final
{
public:
    Watchdog (TransferRig& rigToWatch, const SoakPlan& planOfRun) : rig (rigToWatch), plan (planOfRun) {}

    bool operator()()
    {
        const auto now = Clock::now();
        const auto activity = rig.currentActivity();
        const auto idle = now - activity.since;

        if (pulledAt.has_value())
            return now - *pulledAt > AFTER_PULL_LIMIT && stall ("no end after the controller was pulled");

        if (! activity.waiting)
            return idle > BUSY_LIMIT && stall ("the transfer thread neither sends nor waits");

        if (activity.waitLimitMs != TRANSFER_WAIT_FOREVER)
            return idle > milliseconds (activity.waitLimitMs) + BOUNDED_WAIT_SLACK && stall ("a bounded wait overran its limit");

        // Only a silenced controller leaves the transfer waiting for good.
        if (plan.faultKind == "no_answer" && idle > ENDLESS_WAIT_PATIENCE + std::chrono::microseconds (4 * plan.latencyMicros))
        {
            kvxsim::SimBus::instance().unplug (rig.getSimulatedDeviceId());
            pulledAt = now;
            return false;
        }

        return idle > ENDLESS_WAIT_LIMIT && stall ("an endless wait got no answer");
    }

    bool stalled = false;
    bool pulled() const { return pulledAt.has_value(); }

private:
    bool stall (const char* what)
    {
        stalled = true;
        std::fprintf (stderr, "soak: STALL: %s (%s); the stacks of all threads follow\n", what, plan.describe().c_str());
        printAllThreadStacks();
        return true;
    }

    TransferRig& rig;
    const SoakPlan& plan;
    std::optional<Clock::time_point> pulledAt;
};

void runOnce (const SoakPlan& plan, unsigned runSeed, int runIndex, Counts& counts)
{
    TransferRig::Setup setup;
    setup.mainPayloadBytes = plan.mainPayloadBytes;
    setup.usbPayloadBytes = plan.usbPayloadBytes;
    setup.payloadSeed = static_cast<uint8_t> (runSeed);
    setup.controllerOptions = plan.controllerOptions();
    TransferRig rig (setup);

    if (! rig.isReady())
    {
        ++counts.notReady;
        std::fprintf (stderr, "soak: run %d: the bridge did not find the controller (%s)\n", runIndex, plan.describe().c_str());
        return;
    }

    Watchdog watchdog (rig, plan);
    const bool acknowledged = rig.runTransfer ([&watchdog] { return watchdog(); });
    const bool done = acknowledged && rig.lastRequestedScreen() == SCREEN_DONE;
    const bool failed = ! acknowledged && rig.lastRequestedScreen() == SCREEN_FAILED;

    counts.done += done ? 1 : 0;
    counts.failed += failed ? 1 : 0;
    counts.withFault += plan.hasFault() ? 1 : 0;
    counts.pulledAfterEndlessWait += watchdog.pulled() ? 1 : 0;

    if (watchdog.stalled)
    {
        ++counts.stalls;
        return;
    }

    if (done != plan.mustComplete() || (! done && ! failed))
    {
        ++counts.wrongOutcomes;
        std::fprintf (stderr, "soak: run %d: %s, expected %s (%s)\n", runIndex, done ? "done" : failed ? "failed"
                                                                                                       : "no end screen",
                      plan.mustComplete() ? "done" : "failed", plan.describe().c_str());
    }

    if (done && ! rig.controllerHoldsTheFile())
    {
        ++counts.wrongImages;
        std::fprintf (stderr, "soak: run %d: done, but the controller holds other bytes (%s)\n", runIndex, plan.describe().c_str());
    }
}
} // namespace

int main (int argc, char** argv)
{
    Options options;

    if (! parseOptions (argc, argv, options))
    {
        std::fprintf (stderr, "usage: soak_transfers [--runs N] [--seed S] [--max-records R] [--max-latency-us U]"
                              " [--fault-share F] [--rss-growth-limit-kib K]\n");
        return 2;
    }

    std::mt19937 random (options.seed);
    Counts counts;
    // Figures are taken once the allocator and the library have warmed up.
    const int baselineRun = std::min (options.runs, std::max (10, options.runs / 10));
    uint64_t baselineRss = 0, peakRss = 0;
    int baselineThreads = 0, peakThreads = 0;
    const auto started = Clock::now();

    for (int run = 0; run < options.runs; ++run)
    {
        if (run == baselineRun)
        {
            baselineRss = residentBytes();
            baselineThreads = threadCount();
        }

        const unsigned runSeed = static_cast<unsigned> (random());
        runOnce (drawSoakPlan (random, options.limits), runSeed, run, counts);

        peakRss = std::max (peakRss, residentBytes());
        peakThreads = std::max (peakThreads, threadCount());

        if ((run + 1) % PROGRESS_EVERY_RUNS == 0)
            std::fprintf (stderr, "soak: %d runs: done %d, failed %d, stalls %d, wrong outcomes %d, wrong images %d\n", run + 1,
                          counts.done, counts.failed, counts.stalls, counts.wrongOutcomes, counts.wrongImages);
    }

    kvxsim::SimBus::instance().reset();
    const uint64_t finalRss = residentBytes();
    const int finalThreads = threadCount();

    if (baselineRss == 0)
    {
        baselineRss = finalRss;
        baselineThreads = finalThreads;
    }

    const double seconds = std::chrono::duration<double> (Clock::now() - started).count();
    const int64_t rssGrowthKib = (static_cast<int64_t> (finalRss) - static_cast<int64_t> (baselineRss)) / 1024;
    const bool memoryFlat = rssGrowthKib <= static_cast<int64_t> (options.rssGrowthLimitKib);
    // The bus's scheduler may start once during the runs and stays.
    const bool threadsFlat = finalThreads <= baselineThreads + 1;

    std::printf ("soak: %d runs in %.1f s (seed %u, up to %d records per file, latency up to %d us, fault share %.2f)\n",
                 options.runs, seconds, options.seed, options.limits.maxRecords, options.limits.maxLatencyMicros,
                 options.limits.faultShare);
    std::printf ("soak: done %d, failed %d, with a fault %d, pulled after an endless wait %d\n", counts.done, counts.failed,
                 counts.withFault, counts.pulledAfterEndlessWait);
    std::printf ("soak: stalls %d, wrong outcomes %d, wrong images %d, controller not found %d\n", counts.stalls,
                 counts.wrongOutcomes, counts.wrongImages, counts.notReady);
    std::printf ("soak: resident memory between runs %.1f MiB after run %d, %.1f MiB at the end (%+lld KiB, limit %llu), most %.1f MiB\n",
                 baselineRss / 1048576.0, baselineRun, finalRss / 1048576.0, static_cast<long long> (rssGrowthKib),
                 static_cast<unsigned long long> (options.rssGrowthLimitKib), peakRss / 1048576.0);
    std::printf ("soak: threads between runs %d after run %d, %d at the end, most %d\n", baselineThreads, baselineRun, finalThreads, peakThreads);

    const bool passed = counts.stalls == 0 && counts.wrongOutcomes == 0 && counts.wrongImages == 0 && counts.notReady == 0
        && memoryFlat && threadsFlat;
    std::printf ("soak: %s\n", passed ? "PASSED" : "FAILED");
    return passed ? 0 : 1;
}
