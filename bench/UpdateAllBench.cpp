// kvx-update update DIR --all against 1, 2, 4 and 8 simulated KVX-R5 with USB
// full-speed timing (one 1 ms frame per report each way), 2,000 records each
// (MAIN and USB together). The command runs in-process, as the tests run it,
// with its own hidlink client, window and transfer links; its output goes
// nowhere. Each round runs every count once, in turn, so that the machine's
// load meets them alike; the figures are the medians over the rounds:
//   wall_s          the command from its start to its end
//   over_1          that over the same for one controller (goal: <= 1.1 up to 4)
//   over_ideal      that over the bus's own time, (records + 2 starts) x 2 ms
//   cpu_us/record   the CPU time of every thread of the process per record
//                   sent, over all controllers
//   busy_cores      CPU time over wall time: how many cores the run kept busy
//   switches/record context switches of every thread per record
// Every run is checked: exit 0 and each controller holding both images.
#include "BenchClock.h"

#include "Commands.h"
#include "ExitCodes.h"
#include "files/UpdateFiles.h"

#include <SimBus.h>
#include <SimPeer.h>
#include <UpdateFileBuilder.h>
#include <platform_window.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr uint16_t PRODUCT_R5 = 0xB3E5;
constexpr int MODEL_R5 = 1;
constexpr int MAIN_RECORDS = 1800;
constexpr int USB_RECORDS = 200;
constexpr int RECORDS = MAIN_RECORDS + USB_RECORDS;
constexpr int USB_FRAME_LATENCY_US = 1000; // per report, per direction
constexpr double ROUND_TRIP_SECONDS = 2 * USB_FRAME_LATENCY_US * 1e-6;
constexpr int FILE_NUMBER_MAIN = 1;
constexpr int FILE_NUMBER_USB = 2;
constexpr int DEFAULT_ROUNDS = 3;
const int controllerCounts[] = { 1, 2, 4, 8 };

struct Run
{
    double wallSeconds;
    double cpuSeconds;
    double switches;
};

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

// One run of the command against count fresh controllers; false when it did
// not end with every controller holding both files.
bool runOnce (const juce::File& folder, const std::vector<uint8_t>& mainPayload, const std::vector<uint8_t>& usbPayload, int count, Run& run)
{
    auto& bus = kvxsim::SimBus::instance();
    bus.reset();
    std::vector<int> ids;

    for (int i = 0; i < count; ++i)
    {
        kvxsim::SimDeviceConfig config;
        config.productId = PRODUCT_R5;
        config.revision = 0x0102;
        config.options = { { "latency_us", std::to_string (USB_FRAME_LATENCY_US) }, { "restart", "0" } };
        ids.push_back (bus.plug (config));
    }

    std::ostringstream out, err;
    ConsoleStreams streams { out, err, false };
    const auto started = BenchClock::now();
    const int exitCode = runKvxUpdate ({ "update", folder.getFullPathName().toStdString(), "--all", "--restart-timeout", "0" }, streams);
    const auto spent = BenchClock::now() - started;
    run = { spent.wallSeconds, spent.cpuSeconds, spent.contextSwitches };

    if (exitCode != EXIT_DONE)
    {
        std::fprintf (stderr, "%d controllers: exit %d\n%s%s", count, exitCode, out.str().c_str(), err.str().c_str());
        return false;
    }

    for (const int id : ids)
    {
        const auto* controller = bus.peer (id);

        if (controller == nullptr || controller->receivedImage (FILE_NUMBER_MAIN) != updfile::expectedImage (mainPayload)
            || controller->receivedImage (FILE_NUMBER_USB) != updfile::expectedImage (usbPayload))
        {
            std::fprintf (stderr, "%d controllers: device %d does not hold the files\n", count, id);
            return false;
        }
    }

    bus.reset();

    while (platformDispatchMessages() > 0)
    {
    }

    return true;
}
} // namespace

int main (int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max (1, std::atoi (argv[1])) : DEFAULT_ROUNDS;

    // The run's own history, lock scope and files: nothing of the user's is touched.
    const auto stateHome = juce::File::createTempFile ("kvx-bench-state");
    const auto folder = juce::File::createTempFile ("kvx-bench-files");
    folder.createDirectory();
    setenv ("XDG_STATE_HOME", stateHome.getFullPathName().toRawUTF8(), 1);
    setenv ("KVX_SIM_BUS", ("bench_update_all." + std::to_string (getpid())).c_str(), 1);

    const auto mainPayload = updfile::samplePayload (static_cast<size_t> (MAIN_RECORDS) * updfile::RECORD_SIZE, 5);
    const auto usbPayload = updfile::samplePayload (static_cast<size_t> (USB_RECORDS) * updfile::RECORD_SIZE, 6);
    const auto* files = filesForModel (MODEL_R5);

    for (int fileIndex = 0; fileIndex < 2; ++fileIndex)
    {
        const auto bytes = updfile::makeUpdateFile (files->tag[fileIndex], "123", fileIndex == 0 ? mainPayload : usbPayload);
        folder.getChildFile (files->fileName[fileIndex]).replaceWithData (bytes.data(), bytes.size());
    }

    std::map<int, std::vector<Run>> runs;
    bool whole = true;

    for (int round = 0; round < rounds && whole; ++round)
    {
        for (const int count : controllerCounts)
        {
            Run run {};
            whole = runOnce (folder, mainPayload, usbPayload, count, run);

            if (! whole)
                break;

            runs[count].push_back (run);
        }
    }

    folder.deleteRecursively();
    stateHome.deleteRecursively();

    if (! whole)
        return 1;

    const auto medianOf = [&] (int count, double Run::*field) {
        std::vector<double> values;

        for (const auto& run : runs[count])
            values.push_back (run.*field);

        return median (values);
    };

    const double idealSeconds = (RECORDS + 2) * ROUND_TRIP_SECONDS;
    const double one = medianOf (1, &Run::wallSeconds);
    std::printf ("kvx-update update DIR --all, %d records per controller, USB full-speed timing, median of %d rounds\n", RECORDS, rounds);
    std::printf ("%11s %8s %7s %10s %13s %10s %15s\n", "controllers", "wall_s", "over_1", "over_ideal", "cpu_us/record", "busy_cores", "switches/record");

    for (const int count : controllerCounts)
    {
        const double wall = medianOf (count, &Run::wallSeconds);
        const double cpu = medianOf (count, &Run::cpuSeconds);
        const double recordsSent = static_cast<double> (count) * RECORDS;
        std::printf ("%11d %8.3f %7.3f %10.3f %13.1f %10.2f %15.2f\n", count, wall, wall / one, wall / idealSeconds,
                     cpu * 1e6 / recordsSent, cpu / wall, medianOf (count, &Run::switches) / recordsSent);
    }

    return 0;
}
