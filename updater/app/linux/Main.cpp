// Entry point of the updater program on Linux: the display and the per-user
// single-instance guard are checked before the framework starts.
#include "../Application.h"

#include "os/DisplayCheck.h"
#include "os/SingleInstance.h"
#include "os/UpdateFolder.h"

#include <cstdio>
#include <string>

namespace
{
constexpr int EXIT_NO_DISPLAY = 2;
// How long a second start waits for a running instance that is still starting.
constexpr int NOTICE_TIMEOUT_MS = 3000;

juce::JUCEApplicationBase* createApplication()
{
    return new Application();
}
} // namespace

int main (int argc, char* argv[])
{
    // A program started by a relative name is found from the working directory
    // it started in; take its folder before anything can change that.
    UpdateFolder::ofExecutable();

    // The framework opens the display before anything of ours runs and
    // crashes without one; say so plainly instead.
    std::string reason;

    if (! displayIsUsable (reason))
    {
        std::fprintf (stderr, "KVXUpdateProgram: %s\n", reason.c_str());
        return EXIT_NO_DISPLAY;
    }

    auto& guard = InstanceGuard::forProcess();

    switch (guard.acquire (reason))
    {
        case InstanceGuard::Role::second:
            if (! guard.notifyRunningInstance (NOTICE_TIMEOUT_MS))
                std::fprintf (stderr, "KVXUpdateProgram: already running, but it did not answer.\n");

            return 0;

        case InstanceGuard::Role::unguarded:
            std::fprintf (stderr, "KVXUpdateProgram: cannot keep to a single instance (%s).\n", reason.c_str());
            break;

        case InstanceGuard::Role::first:
            break;
    }

    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
