// Unloading libhidlink.so without HID_Finalize, as a program that loads it
// with dlopen does: each case runs hidlink_unload_probe (UnloadProbe.cpp) in
// a process of its own, since a failure there is a crash or a library that
// stays in the process.
#include "ProbeProcess.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

constexpr const char* UNLOAD_CYCLES = "50";

struct UnloadCase
{
    const char* name;
    const char* library;
    const char* mode;
};

std::string RunProbe (const UnloadCase& unloadCase)
{
    const ProbeOutcome outcome = RunProbeProcess ({ HIDLINK_UNLOAD_PROBE, unloadCase.library, unloadCase.mode, UNLOAD_CYCLES },
                                                  "B3E5@0102:latency_us=0", "unload");

    if (! outcome.started)
        return "the probe could not be started";

    if (! outcome.waited)
        return "the probe could not be waited for";

    const int status = outcome.status;

    if (WIFSIGNALED (status))
        return "the probe died of signal " + std::to_string (WTERMSIG (status));

    if (WEXITSTATUS (status) != 0)
        return "the probe ended with " + std::to_string (WEXITSTATUS (status)) + " (its reason is on stderr)";

    return {};
}

} // namespace

TEST (Unload, EndsReadersFinalisesAndLeavesNothingBehindCycleAfterCycle)
{
    const UnloadCase cases[] = {
        { "product library after HID_Initialize only", HIDLINK_PRODUCT_LIBRARY, "initialize" },
        { "simulated flavour after HID_Initialize only", HIDLINK_SIM_LIBRARY, "initialize" },
        { "simulated flavour with readers running", HIDLINK_SIM_LIBRARY, "readers" },
        { "simulated flavour with readers started before any HID_Initialize", HIDLINK_SIM_LIBRARY, "readers-uninitialized" },
    };

    for (const auto& unloadCase : cases)
        EXPECT_EQ (RunProbe (unloadCase), "") << unloadCase.name;
}
