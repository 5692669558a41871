#include "../ConsoleServices.h"

#include <platform_window.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace
{
// Written by the signal handlers, so lock-free.
std::atomic<unsigned> interruptCount { 0 };
std::atomic<bool> terminateRequested { false };
// The terminal's stop signal held back (SIGTSTP, SIGTTOU, SIGTTIN), 0 for none.
std::atomic<int> suspendAsked { 0 };
static_assert (std::atomic<unsigned>::is_always_lock_free && std::atomic<bool>::is_always_lock_free
               && std::atomic<int>::is_always_lock_free);

// The terminal's stops, held while a transfer runs.
constexpr int TERMINAL_STOPS[] = { SIGTSTP, SIGTTOU, SIGTTIN };

// What the protection replaced; there is one protection at a time.
struct sigaction interruptBefore, terminateBefore, quitBefore, hangUpBefore, continueBefore;
struct sigaction terminalStopsBefore[std::size (TERMINAL_STOPS)];

extern "C" void countInterrupt (int)
{
    interruptCount.fetch_add (1, std::memory_order_relaxed);
}

extern "C" void noteTerminate (int)
{
    terminateRequested.store (true, std::memory_order_relaxed);
}

extern "C" void holdTerminalStop (int signalNumber)
{
    suspendAsked.store (signalNumber, std::memory_order_relaxed);
}

// The shell's fg or bg, or kill -CONT: whoever asked for the stop has taken it back.
extern "C" void noteContinue (int)
{
    suspendAsked.store (0, std::memory_order_relaxed);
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
    suspendAsked = 0;
    setAction (SIGINT, countInterrupt, &interruptBefore);
    setAction (SIGTERM, noteTerminate, &terminateBefore);
    // Ctrl+\ would end the process with a core, the controller left half
    // written and no history entry: it is a deliberate stop like SIGTERM.
    setAction (SIGQUIT, noteTerminate, &quitBefore);
    // A stopped process answers no controller: each answer would time out
    // while it is stopped. The stop comes when the transfers have ended.
    for (size_t i = 0; i < std::size (TERMINAL_STOPS); ++i)
        setAction (TERMINAL_STOPS[i], holdTerminalStop, &terminalStopsBefore[i]);
    setAction (SIGCONT, noteContinue, &continueBefore);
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
    sigaction (SIGQUIT, &quitBefore, nullptr);
    sigaction (SIGHUP, &hangUpBefore, nullptr);
    sigaction (SIGCONT, &continueBefore, nullptr);

    for (size_t i = 0; i < std::size (TERMINAL_STOPS); ++i)
        sigaction (TERMINAL_STOPS[i], &terminalStopsBefore[i], nullptr);

    // A stop asked for after the transfers and not taken yet is the shell's due.
    suspendIfAsked();
    // SIGPIPE stays ignored: output that stdio still holds is written when
    // the process exits, and a pipe closed by then must not turn the
    // command's exit status into a death by signal.
}

StopSignals ConsoleProtection::signals() const
{
    return { interruptCount.load (std::memory_order_relaxed), terminateRequested.load (std::memory_order_relaxed),
             suspendAsked.load (std::memory_order_relaxed) != 0 };
}

void ConsoleProtection::suspendIfAsked() const
{
    const int signalNumber = suspendAsked.exchange (0);

    if (signalNumber == 0)
        return;

    // The signal's own default, so that the kernel decides as it would have:
    // it stops the process, or discards the stop in a process group that no
    // shell would ever continue (an orphaned one).
    struct sigaction held
    {
    };
    struct sigaction byDefault
    {
    };
    byDefault.sa_handler = SIG_DFL;
    sigemptyset (&byDefault.sa_mask);
    sigaction (signalNumber, &byDefault, &held);
    raise (signalNumber);
    sigaction (signalNumber, &held, nullptr);
}

bool writeToStandardStream (std::FILE* stream, const char* data, size_t length)
{
    // Called on the output writer's thread alone. Its writes to a terminal
    // whose TOSTOP sends SIGTTOU to a background process go through rather
    // than stop the process (or fail with EINTR over and over) while a
    // transfer runs: a blocked SIGTTOU lets the write pass.
    thread_local const bool stopsBlocked = [] {
        sigset_t stops;
        sigemptyset (&stops);

        for (const int signalNumber : TERMINAL_STOPS)
            sigaddset (&stops, signalNumber);

        return pthread_sigmask (SIG_BLOCK, &stops, nullptr) == 0;
    }();
    (void) stopsBlocked;

    const int fd = fileno (stream);

    while (length > 0)
    {
        const auto written = write (fd, data, length);

        if (written > 0)
        {
            data += written;
            length -= static_cast<size_t> (written);
            continue;
        }

        if (written < 0 && errno == EINTR)
            continue;

        // Another process may have made the shared terminal or pipe non-blocking.
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            pollfd ready { fd, POLLOUT, 0 };
            poll (&ready, 1, -1);
            continue;
        }

        return false;
    }

    return true;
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
