#include "../ConsoleServices.h"

#include <windows.h>

#include <atomic>
#include <io.h>

namespace
{
// Set by the console's handler threads, read by the transfer's loop.
std::atomic<unsigned> interruptCount { 0 };
std::atomic<bool> terminateRequested { false };

// The system runs this on a new thread of the process for each event.
BOOL WINAPI handleConsoleEvent (DWORD event)
{
    switch (event)
    {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            interruptCount.fetch_add (1);
            return TRUE;

        default:
            return FALSE;
    }
}
} // namespace

void pumpWindowMessages (int timeoutMs)
{
    MsgWaitForMultipleObjects (0, nullptr, FALSE, static_cast<DWORD> (timeoutMs), QS_ALLINPUT);
    MSG message;

    while (PeekMessageA (&message, nullptr, 0, 0, PM_REMOVE))
    {
        TranslateMessage (&message);
        DispatchMessageA (&message);
    }
}

ConsoleProtection::ConsoleProtection()
{
    interruptCount = 0;
    terminateRequested = false;
    SetConsoleCtrlHandler (handleConsoleEvent, TRUE);

    // Windows has no SIGPIPE: a write to a pipe whose reader is gone fails
    // (ERROR_NO_DATA), as one to a closed console does, and the stream that
    // made it drops its output from then on.
}

ConsoleProtection::~ConsoleProtection()
{
    SetConsoleCtrlHandler (handleConsoleEvent, FALSE);
}

StopSignals ConsoleProtection::signals() const
{
    return { interruptCount.load(), terminateRequested.load() };
}

bool isTerminal (std::FILE* stream)
{
    return _isatty (_fileno (stream)) != 0;
}

std::string noAccessAdvice (const std::string& devicePath)
{
    return "cannot open " + (devicePath.empty() ? std::string ("the controller") : devicePath)
        + " for reading and writing.\nAnother program may hold it (close the maker's other tools "
          "and the window updater), or unplug and replug the controller.";
}
