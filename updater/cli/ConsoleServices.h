#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// What kvx-update asks of the operating system; one implementation per system
// (linux/, win32/).

// Waits up to timeoutMs for a message for the calling thread's hidden windows
// (the device bridge's and hidlink's) and dispatches every one queued.
void pumpWindowMessages (int timeoutMs);
// How often the console program's loops look at the transfers and the bus
// between device messages.
constexpr int PUMP_INTERVAL_MS = 50;

// What came from outside while a ConsoleProtection stood, counted from its
// start: the Ctrl+C presses (SIGINT; CTRL_C_EVENT), whether the process was
// told to terminate (SIGTERM, SIGQUIT; on Windows Ctrl+Break and WM_CLOSE, as
// taskkill without /F sends it), and whether the terminal asked it to stop
// (SIGTSTP, SIGTTOU, SIGTTIN; never on Windows) with no SIGCONT since.
struct StopSignals
{
    unsigned interrupts = 0;
    bool terminate = false;
    bool suspend = false;
};

// While one stands, nothing from outside ends the process by itself, so that
// a firmware transfer in flight runs to its end unless the user means to stop
// it:
// - a closed stdout or stderr (a pipe whose reader is gone) or a terminal
//   that went away only makes writes fail (no SIGPIPE, no SIGHUP); the
//   streams then drop their output;
// - Ctrl+C and a request to terminate are only counted, for signals(): what
//   they mean is the caller's decision (see StopRequests);
// - a stop by the terminal (Ctrl+Z, a background write or read) is held
//   until the caller calls suspendIfAsked, once its transfers have ended: a
//   stopped process would let every answer time out;
// - on Windows a closed console window, a log-off or a shut-down is held off
//   for as long as the system allows (see win32/).
// Make it on the thread that pumps the window messages, and only one at a time.
class ConsoleProtection final
{
public:
    ConsoleProtection();
    ~ConsoleProtection();

    StopSignals signals() const;

    // Stops the process now, as the terminal asked while the protection
    // stood (the shell's fg or bg continues it), unless a SIGCONT came since;
    // returns at once when nothing was asked.
    void suspendIfAsked() const;

    ConsoleProtection (const ConsoleProtection&) = delete;
    ConsoleProtection& operator= (const ConsoleProtection&) = delete;
};

// Writes to the standard stream (stdout or stderr) as the output writer's
// sink: the whole text, waiting as long as the stream blocks; false once it
// failed (a pipe whose reader is gone, a terminal that went away).
bool writeToStandardStream (std::FILE* stream, const char* data, size_t length);

// True when the stream is a terminal (a progress bar may redraw its line).
bool isTerminal (std::FILE* stream);

// What to tell a user whose controller (at devicePath) was found but cannot
// be opened for reading and writing: the cause and how to remedy it.
std::string noAccessAdvice (const std::string& devicePath);
