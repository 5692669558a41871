#include "../ConsoleServices.h"

#include <platform_window.h>

#include <atomic>
#include <csignal>

#include <unistd.h>

namespace
{
std::atomic<bool> interrupted { false };

extern "C" void noteInterrupt (int)
{
    interrupted = true;
}

// Where udev reads rules from: the packages' folder and the administrator's.
const char* const RULE_FILES[] = { "/usr/lib/udev/rules.d/70-kvx-controllers.rules",
                                   "/etc/udev/rules.d/70-kvx-controllers.rules" };
} // namespace

void pumpWindowMessages (int timeoutMs)
{
    if (platformWaitForMessage (timeoutMs))
        platformDispatchMessages();
}

void watchForInterrupt()
{
    struct sigaction action = {};
    action.sa_handler = noteInterrupt;
    sigemptyset (&action.sa_mask);
    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGTERM, &action, nullptr);
}

bool interruptRequested()
{
    return interrupted;
}

bool isTerminal (std::FILE* stream)
{
    return isatty (fileno (stream)) != 0;
}

std::string noAccessAdvice (const std::string& devicePath)
{
    const std::string node = devicePath.empty() ? std::string ("/dev/hidraw*") : devicePath;
    std::string advice = "cannot open " + node + " for reading and writing.\n";

    for (const char* rule : RULE_FILES)
    {
        if (access (rule, F_OK) == 0)
            return advice + "The udev rule " + rule + " is installed; it gives access to the user at the seat\n"
                + "(not over SSH or to a background service). If you are that user, let udev apply it:\n"
                + "  sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=hidraw\n"
                + "or unplug and replug the controller. Otherwise run kvx-update as root.";
    }

    return advice + "Install the udev rule 70-kvx-controllers.rules (it comes with the kvx-update package,\n"
        + "and `cmake --install` puts it into /etc/udev/rules.d), then let udev apply it:\n"
        + "  sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=hidraw\n"
        + "or unplug and replug the controller. Or run kvx-update as root.";
}
