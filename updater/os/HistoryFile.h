#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The update history's file as the system keeps it; one implementation per
// system (linux/, win32/). What a line holds and how many are kept is
// app/UpdateHistory's; this is how text gets in and out when several programs
// write at once: appends share a lock, a replacement takes it alone (on Linux
// the folder's flock, on Windows a byte of history.jsonl.lock beside the file),
// so that no line goes to a file that is being replaced. No call waits more
// than about a second for that lock, follows a link at the file's place or
// throws.

// The history's place for this user, an empty File when the system names none.
juce::File defaultHistoryFile();

// Appends text (whole lines, each with its line end) to file in one write,
// creating the file (private to the user) and its missing folders. lengthAfter
// receives the file's length after the write. False when nothing could be
// written: the file is a link, a folder or anything but a regular file, a
// folder cannot be made, the lock stays taken, the write falls short.
bool appendToHistoryFile (const juce::File& file, const std::string& text, uint64_t& lengthAfter);

// Reads the last maxBytes of file (all of it when it is not longer); whole
// tells which.
enum class HistoryFileRead
{
    read,
    missing,
    failed
};

HistoryFileRead readHistoryFile (const juce::File& file, size_t maxBytes, std::string& text, bool& whole);

// Under the lock that keeps appends out, reads the file as readHistoryFile
// does and hands it to shorten; when that returns true, its replacement goes
// to a new file beside the history (created afresh, never through a link)
// that is then renamed over it. False when the file could not be read or
// replaced; true also when shorten left it as it was.
using HistoryShortener = std::function<bool (const std::string& text, bool whole, std::string& replacement)>;
bool replaceHistoryFile (const juce::File& file, size_t maxBytes, const HistoryShortener& shorten);

// This process as the history names it: its id, and when it started as a
// text that a later process given the same id does not share (on Linux the
// boot and the start in clock ticks, on Windows the creation time).
int currentProcessId();
std::string currentProcessStart();

// False when the process that had the id and the start runs no more (on this
// system); true while it runs, and when that cannot be told.
bool isProcessRunning (int processId, const std::string& processStart);
