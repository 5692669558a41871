#include "../ConsoleServices.h"

#include <platform_window.h>

#include <atomic>
#include <csignal>

#include <unistd.h>

namespace
{
// Written by the signal handlers, so lock-free.
std::atomic<unsigned> interruptCount { 0 };
std::atomic<bool> terminateRequested { false };
static_assert (std::atomic<unsigned>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// What the protection replaced; there is one protection at a time.
struct sigaction interruptBefore, terminateBefore, hangUpBefore;

extern "C" void countInterrupt (int)
{
    interruptCount.fetch_add (1, std::memory_order_relaxed);
}

extern "C" void noteTerminate (int)
{
    terminateRequested.store (true, std::memory_order_relaxed);
}

void setAction (int signalNumber, void (*handler) (int), struct sigaction* before)
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset (&action.sa_mask);
    // The transfer goes on after a Ctrl+C, and any of the process's threads
    // (hidlink's readers, the transfer's) may be the one the signal lands on:
    // their reads and writes resume rather than fail with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction (signalNumber, &action, before);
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

ConsoleProtection::ConsoleProtection()
{
    interruptCount = 0;
    terminateRequested = false;
    setAction (SIGINT, countInterrupt, &interruptBefore);
    setAction (SIGTERM, noteTerminate, &terminateBefore);
    // When its terminal goes away (a closed window, a killed tmux server or
    // ssh session) the session's leader gets SIGHUP, and writes to the
    // terminal fail with EIO from then on; a failed stream drops its output.
    setAction (SIGHUP, SIG_IGN, &hangUpBefore);
    // Likewise a write to a pipe whose reader is gone fails with EPIPE.
    setAction (SIGPIPE, SIG_IGN, nullptr);
}

ConsoleProtection::~ConsoleProtection()
{
    sigaction (SIGINT, &interruptBefore, nullptr);
    sigaction (SIGTERM, &terminateBefore, nullptr);
    sigaction (SIGHUP, &hangUpBefore, nullptr);
    // SIGPIPE stays ignored: output that stdio still holds is written when
    // the process exits, and a pipe closed by then must not turn the
    // command's exit status into a death by signal.
}

StopSignals ConsoleProtection::signals() const
{
    return { interruptCount.load (std::memory_order_relaxed), terminateRequested.load (std::memory_order_relaxed) };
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
