// What the soak watches of its own process: resident memory, threads, and the
// stacks of all threads when something stalls.
#pragma once

#include <cstdint>

// Resident set size in bytes; 0 when it cannot be read.
uint64_t residentBytes();

// Threads of this process; 0 when they cannot be counted.
int threadCount();

// Prints a backtrace of every thread of this process to stderr, taken by gdb
// from a child process while this one waits. False (with a line saying why)
// when no debugger could be run.
bool printAllThreadStacks();
