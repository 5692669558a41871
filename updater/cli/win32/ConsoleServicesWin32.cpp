#include "../ConsoleServices.h"

#include <windows.h>

#include <atomic>
#include <io.h>

namespace
{
// Set by the console's handler threads and the session window, read by the transfer's loop.
std::atomic<unsigned> interruptCount { 0 };
std::atomic<bool> terminateRequested { false };

const wchar_t* const SESSION_WINDOW_CLASS = L"KvxUpdateSessionWindow";
const wchar_t* const SESSION_END_REASON = L"A controller's firmware update is under way; "
                                          L"ending now leaves the controller needing a new update.";
// There is one protection at a time.
HWND sessionWindow = nullptr;

// The system runs this on a new thread of the process for each event.
BOOL WINAPI handleConsoleEvent (DWORD event)
{
    switch (event)
    {
        case CTRL_C_EVENT:
            interruptCount.fetch_add (1);
            return TRUE;

        case CTRL_BREAK_EVENT:
            // Ctrl+Break is the console's deliberate stop, as SIGQUIT is on Linux.
            terminateRequested = true;
            return TRUE;

        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // The process ends as soon as this returns, and otherwise when the
            // system's limit is up: SPI_GETHUNGAPPTIMEOUT after the console
            // window was closed, SPI_GETWAITTOKILLTIMEOUT after a log-off or a
            // shut-down (5 s each unless an administrator changed them; the
            // last two come here only when the session window below is not
            // asked first). Nothing gives a console process longer. So this
            // thread stays here: the transfer has what is left of that time to
            // end, and a command that ends within it exits as ever, with its
            // own exit code, which ends this thread too.
            Sleep (INFINITE);
            return TRUE;

        default:
            return FALSE;
    }
}

LRESULT CALLBACK sessionWindowProc (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
        case WM_QUERYENDSESSION:
            // A log-off, restart or shut-down asks first. Refused, Windows shows
            // the reason given and lets the user wait, or end the session anyway.
            return FALSE;

        case WM_CLOSE:
            // What taskkill without /F sends: a request to terminate, as SIGTERM is.
            terminateRequested = true;
            return 0;

        default:
            return DefWindowProcW (window, message, wParam, lParam);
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

    // A process that has loaded user32 (hidlink's and the bridge's windows
    // have) is not told of a log-off or a shut-down through the console
    // handler: its top-level windows are asked instead, and this hidden one
    // answers for the transfer. Top-level, since a message-only window is not
    // asked; made on this thread, whose message loop serves it.
    const HINSTANCE module = GetModuleHandleW (nullptr);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof (windowClass);
    windowClass.lpfnWndProc = sessionWindowProc;
    windowClass.hInstance = module;
    windowClass.lpszClassName = SESSION_WINDOW_CLASS;
    RegisterClassExW (&windowClass);
    sessionWindow = CreateWindowExW (0, SESSION_WINDOW_CLASS, L"kvx-update", WS_OVERLAPPED, 0, 0, 0, 0,
                                     nullptr, nullptr, module, nullptr);

    if (sessionWindow != nullptr)
        ShutdownBlockReasonCreate (sessionWindow, SESSION_END_REASON);

    // Windows has no SIGPIPE: a write to a pipe whose reader is gone fails
    // (ERROR_NO_DATA), as one to a closed console does, and the stream that
    // made it drops its output from then on.
}

ConsoleProtection::~ConsoleProtection()
{
    if (sessionWindow != nullptr)
    {
        ShutdownBlockReasonDestroy (sessionWindow);
        DestroyWindow (sessionWindow);
        sessionWindow = nullptr;
    }

    UnregisterClassW (SESSION_WINDOW_CLASS, GetModuleHandleW (nullptr));
    SetConsoleCtrlHandler (handleConsoleEvent, FALSE);
}

StopSignals ConsoleProtection::signals() const
{
    return { interruptCount.load(), terminateRequested.load(), false };
}

void ConsoleProtection::suspendIfAsked() const
{
    // A console does not stop a process.
}

bool writeToStandardStream (std::FILE* stream, const char* data, size_t length)
{
    // Called on the output writer's thread alone: a console in selection mode
    // (the user marking text) blocks the write until the selection ends, a
    // pipe nobody reads until it is read.
    return std::fwrite (data, 1, length, stream) == length && std::fflush (stream) == 0;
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
