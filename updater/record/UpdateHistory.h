#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The history of update attempts: one JSON object per line, one line per
// attempt, appended by both front ends to one file per user. A line reads
//
//   {"type":"history","time":"2026-12-16T20:01:02Z","program":"kvx-update",
//    "programVersion":"0.7.0.0","model":"KVX-R5","path":"...","port":"1-1.2",
//    "serial":"","versionBefore":102,
//    "files":[{"name":"KXR5MAIN.UPD","tag":"...","version":123,"records":900,"checksum":4660},
//             {"name":"KXR5USB.UPD",...}],
//    "outcome":"failed","cause":"time-out","answerCode":null,"reachedFile":1,
//    "reachedRecord":37,"durationSeconds":2.417,"versionAfter":null}
//
// (on one line). Versions are numbers as the controller reports them (123 is
// Ver. 1.23). Every number that is negative in a HistoryEntry (unknown, none)
// is written as null and read back as -1; an empty cause is null; the
// duration has three decimals, and one that is negative or not below
// MAX_HISTORY_DURATION_SECONDS is null (read back as 0). Texts that are not
// valid UTF-8 keep their valid parts and get U+FFFD for the rest, as a NUL
// does. Readers ignore keys they do not know, so a later version may add some.
// An attempt's entry is written twice: "in-progress" with the attempt, the
// process id and the process's start ("attempt", "pid", "processStart")
// before the first command goes out, and complete at the attempt's end; a
// trim leaves out the in-progress line of an attempt completed after it.

struct HistoryFileEntry
{
    std::string name, tag; // the update file's name and the tag of its header
    int version = -1;      // from the file's header
    int records = 0;
    int checksum = -1; // the file's CRC-16
};

struct HistoryEntry
{
    std::string timeUtc;        // ISO 8601 in UTC, 2026-12-16T20:01:02Z; append fills in the present when empty
    std::string program;        // "kvx-update" or "KVXUpdateProgram"
    std::string programVersion; // the project version
    std::string model;          // "KVX-R5" ...
    std::string path;           // the controller's device path, "" when unknown
    std::string port;           // its USB device's port, "" when the system tells none
    std::string serial;         // its USB device's serial number, "" when it reports none
    int versionBefore = -1;     // the controller's firmware before, 123 for Ver. 1.23; -1 unknown
    HistoryFileEntry files[2];  // MAIN, USB
    std::string outcome;        // "done", "verified", "failed", "interrupted"
    std::string cause;          // "" or a lower-case token: "time-out", "wrong-answer", "removed", "file-changed",
                                // "stopped", "out-of-memory", "other-version", "not-back", "not-confirmed", "busy" ...
    int answerCode = -1;        // the code byte of a wrong answer; -1 when none
    int reachedFile = 0;        // 0 MAIN, 1 USB
    int reachedRecord = 0;      // the records acknowledged in that file (the index reached)
    double durationSeconds = 0;
    int versionAfter = -1; // the firmware read back afterwards; -1 when it did not come back or was not read
    // Which attempt the line belongs to: an attempt's entry is written
    // "in-progress" before its first command and again, complete, at its end.
    std::string attempt;      // unique to the attempt; "" in lines of older versions
    int processId = -1;       // the process that made the attempt
    std::string processStart; // when that process started, as the system tells it (tells a reused id apart)
};

// The outcome of an entry written before the first command and not yet
// completed, and the cause it is given when its process has ended without
// completing it (killed, crashed, its power gone).
constexpr const char* HISTORY_IN_PROGRESS = "in-progress";
constexpr const char* HISTORY_CAUSE_UNFINISHED = "unfinished";
constexpr const char* HISTORY_UNFINISHED_MESSAGE = "the updater ended without finishing (killed or crashed)";

// How a reader is to see an in-progress entry that no later line of its
// attempt completed: while its process runs, as it is; once that process is
// gone, "interrupted" with the cause HISTORY_CAUSE_UNFINISHED (and
// HISTORY_UNFINISHED_MESSAGE as its "message" in JSON). isRunning tells
// whether the process (processId, processStart) still runs.
using ProcessCheck = std::function<bool (int processId, const std::string& processStart)>;
void settleUnfinished (HistoryEntry& entry, const ProcessCheck& isRunning);

// Of a history's entries in the file's order, which are the in-progress
// entries of attempts that a later entry completed: the completion stands for
// them, and readers leave them out.
std::vector<bool> completedLater (const std::vector<HistoryEntry>& entries);

// Entries are kept to the newest ones, and a line longer than this is neither
// written nor read.
constexpr size_t HISTORY_KEPT_ENTRIES = 1000;
constexpr size_t MAX_HISTORY_LINE_BYTES = 16 * 1024;
constexpr double MAX_HISTORY_DURATION_SECONDS = 1.0e9;

// No line historyEntryJson writes is shorter, so a file holds more than
// HISTORY_KEPT_ENTRIES of them only when it is longer than that many times
// this; an append reads the file to count its lines only then.
constexpr size_t HISTORY_LINE_BYTES_AT_LEAST = 256;

// The entry as one line of JSON, without a line end.
std::string historyEntryJson (const HistoryEntry& entry);

// Reads a line written by historyEntryJson (a line end and a carriage return
// before it may remain). False, with entry untouched, for anything else: not
// one JSON object, not of type "history", no time or outcome, a value of the
// wrong kind, a negative or fractional count, a line too long.
bool parseHistoryEntry (const std::string& line, HistoryEntry& entry);

// The present time, and a moment given in seconds since 1970, as ISO 8601 in
// UTC to the second.
std::string nowUtcIso8601();
std::string utcIso8601 (int64_t secondsSinceEpoch);

//==============================================================================
// The history file. Two programs may append at once: each entry goes out in
// one write to a file opened for appending, so lines never interleave, and the
// file is trimmed to the newest HISTORY_KEPT_ENTRIES by writing them to a new
// file beside it and renaming that over the history, under a lock that keeps
// appends out meanwhile. Nothing here throws, follows a link planted at the
// file's place or waits long for another program's lock.
class UpdateHistory final
{
public:
    // Tests give a file of their own; the programs take defaultFile().
    explicit UpdateHistory (juce::File file);

    // The history both programs write, one per user: on Linux
    // $XDG_STATE_HOME/kvx-update/history.jsonl (when that is an absolute path),
    // else ~/.local/state/kvx-update/history.jsonl; on Windows
    // %LOCALAPPDATA%\KVXUpdateProgram\history.jsonl. An empty File when the
    // system names no such place.
    static juce::File defaultFile();

    const juce::File& getFile() const { return file; }

    // Appends the entry as one line, creating the file and its missing folders
    // (on Linux private to the user). False when it could not be written: no
    // place, a read-only or full disk, a folder or link at the file's place,
    // a file in the way of a folder, an entry longer than
    // MAX_HISTORY_LINE_BYTES.
    bool append (const HistoryEntry& entry) const;

    enum class ReadResult
    {
        read,    // lines holds the file's lines (none for an empty file)
        missing, // there is no history yet
        failed   // the file is there but cannot be read (or is not a regular file)
    };

    // The file's lines, oldest first, as they are (without their line ends),
    // a last one without its line end included.
    ReadResult readLines (std::vector<std::string>& lines) const;

    // The same, an empty list when there is no history or it cannot be read.
    std::vector<std::string> readLines() const;

    // Each attempt once, oldest first, as a reader is to see it (see
    // completedLater and settleUnfinished); lines that cannot be read are
    // left out.
    std::vector<HistoryEntry> readAttempts() const;

private:
    const juce::File file;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateHistory)
};
