#pragma once

#include "record/UpdateHistory.h"

#include "device/ControllerIdentity.h"
#include "files/UpdateFileFormat.h"

#include <chrono>
#include <string>

class TransferLink;
class TransferTrace;

// One update attempt on its way into the history, which both front ends keep
// alike: what was known when it started, how the transfer ended, and what the
// controller's restart showed. Its entry is written once.
class UpdateAttempt final
{
public:
    UpdateAttempt (juce::File historyFile, std::string program, std::string programVersion);

    // The trace that gets the attempt's first line at begin, is written out
    // when the transfer ends and gets the outcome as its last line at write;
    // null for none. It outlives the attempt. Set it before begin.
    void recordTo (TransferTrace* trace);

    // When the transfer is started (Start pressed, or the command past its checks).
    void begin (int model, const std::string& devicePath, const ControllerIdentity& identity, int versionBefore,
                const UpdateFileFacts (&files)[2]);
    bool hasBegun() const noexcept { return begun; }

    // Just before the first command goes out: the entry goes into the history
    // as "in-progress", with this process, so that a process killed midway
    // leaves it behind to be read as interrupted. False when it could not be
    // written (the entry at the end tries again).
    bool transferStarting();

    // After the transfer has ended by itself or was stopped; a completed one
    // stays "done" until its version is read back.
    void transferEnded (const TransferLink& link, bool interrupted);
    bool transferSucceeded() const noexcept { return entry.outcome == "done"; }

    // A refusal before anything was sent, with its cause ("busy" ...).
    void refused (const std::string& cause);

    // What the controller came back with after the update; "verified" when it
    // is the files' version.
    void readBack (int versionAfter, int filesVersion);
    // It did not come back within the bound ("not-back"), or which controller
    // is it cannot be told ("not-confirmed"), or the wait was stopped.
    void notReadBack (const std::string& cause);

    // Appends the entry unless it was written before or the attempt never
    // began, and ends the trace with it; false only when the history could
    // not be written.
    bool write();
    bool isWritten() const noexcept { return written; }

    const HistoryEntry& getEntry() const noexcept { return entry; }

private:
    void noteTransferEnd (const TransferLink& link, bool interrupted);

    UpdateHistory history;
    TransferTrace* trace = nullptr;
    HistoryEntry entry;
    std::chrono::steady_clock::time_point startedAt;
    bool begun = false;
    bool written = false;
};
