#include "../ConsoleServices.h"

#include <windows.h>

#include <atomic>
#include <io.h>

namespace
{
std::atomic<bool> interrupted { false };

BOOL WINAPI noteInterrupt (DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT)
    {
        interrupted = true;
        return TRUE;
    }

    return FALSE;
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

void watchForInterrupt()
{
    SetConsoleCtrlHandler (noteInterrupt, TRUE);
}

bool interruptRequested()
{
    return interrupted;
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
