#pragma once

#include <cstdio>
#include <string>

// What kvx-update asks of the operating system; one implementation per system
// (linux/, win32/).

// Waits up to timeoutMs for a message for the calling thread's hidden windows
// (the device bridge's and hidlink's) and dispatches every one queued.
void pumpWindowMessages (int timeoutMs);

// From now on an interrupt (Ctrl+C) or a request to terminate only sets a
// flag that interruptRequested returns, so that a transfer can end cleanly.
void watchForInterrupt();
bool interruptRequested();

// True when the stream is a terminal (a progress bar may redraw its line).
bool isTerminal (std::FILE* stream);

// What to tell a user whose controller (at devicePath) was found but cannot
// be opened for reading and writing: the cause and how to remedy it.
std::string noAccessAdvice (const std::string& devicePath);
