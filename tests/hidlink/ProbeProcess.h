// Runs a probe program of the hidlink tests in a process of its own, with
// simulated controllers and a control socket of its own: the caller's
// environment without its KVX_SIM_ settings, plus the probe's.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

struct ProbeOutcome
{
    bool started = false;
    bool waited = false;
    int status = 0; // as waitpid gives it
};

inline ProbeOutcome RunProbeProcess (std::vector<std::string> arguments, const std::string& simDevices, const std::string& socketName)
{
    const std::string socketPath = "/tmp/hidlink-" + socketName + "-" + std::to_string (getpid()) + ".sock";
    std::vector<std::string> environment { "KVX_SIM_DEVICES=" + simDevices, "KVX_SIM_SOCKET=" + socketPath };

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

    std::vector<char*> argumentPointers;

    for (auto& text : arguments)
        argumentPointers.push_back (text.data());

    argumentPointers.push_back (nullptr);

    ProbeOutcome outcome;
    pid_t child = 0;
    outcome.started = posix_spawn (&child, argumentPointers[0], nullptr, nullptr, argumentPointers.data(), environmentPointers.data()) == 0;

    if (outcome.started)
        outcome.waited = waitpid (child, &outcome.status, 0) == child;

    unlink (socketPath.c_str());
    return outcome;
}
