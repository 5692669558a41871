#pragma once

// The history entries the tests write, read and record: one update of a
// KVX-R5 from 1.02 to 1.23 by kvx-update, as it begins and as it ends.

#include "record/UpdateHistory.h"

namespace historytest
{
// What is known when the transfer begins: the program, the controller and
// the files; no time, no outcome.
inline HistoryEntry startedEntry()
{
    HistoryEntry entry;
    entry.program = "kvx-update";
    entry.programVersion = "0.7.0.0";
    entry.model = "KVX-R5";
    entry.path = "/dev/hidraw3";
    entry.versionBefore = 102;
    entry.files[0] = { "KXR5MAIN.UPD", "KVX-R5 MAIN     Ver", 123, 900, 0x1234 };
    entry.files[1] = { "KXR5USB.UPD", "KVX-R5 USB      Ver", 123, 150, 0xBEEF };
    return entry;
}

// The same update done, at time.
inline HistoryEntry doneEntry (const char* time = "2026-12-16T20:01:02Z")
{
    auto entry = startedEntry();
    entry.timeUtc = time;
    entry.outcome = "done";
    entry.reachedFile = 1;
    entry.reachedRecord = 150;
    entry.durationSeconds = 2.417;
    entry.versionAfter = 123;
    return entry;
}
} // namespace historytest
