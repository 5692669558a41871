// Unloading libhidlink.so without HID_Finalize, as a program that loads it
// with dlopen does: each case runs hidlink_unload_probe (UnloadProbe.cpp) in
// a process of its own, since a failure there is a crash or a library that
// stays in the process.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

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
    const std::string socketPath = "/tmp/hidlink-unload-" + std::to_string (getpid()) + ".sock";
    std::vector<std::string> environment { "KVX_SIM_DEVICES=B3E5@0102:latency_us=0", "KVX_SIM_SOCKET=" + socketPath };

    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text = *entry;

        if (text.rfind ("KVX_SIM_", 0) != 0)
            environment.push_back (text);
    }

    std::vector<char*> environmentPointers;

    for (auto& text : environment)
        environmentPointers.push_back (text.data());

    environmentPointers.push_back (nullptr);

    std::string probe = HIDLINK_UNLOAD_PROBE;
    std::string library = unloadCase.library;
    std::string mode = unloadCase.mode;
    std::string cycles = UNLOAD_CYCLES;
    char* arguments[] = { probe.data(), library.data(), mode.data(), cycles.data(), nullptr };
    pid_t child = 0;

    if (posix_spawn (&child, probe.c_str(), nullptr, nullptr, arguments, environmentPointers.data()) != 0)
        return "the probe could not be started";

    int status = 0;
    const bool waited = waitpid (child, &status, 0) == child;
    unlink (socketPath.c_str());

    if (! waited)
        return "the probe could not be waited for";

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
