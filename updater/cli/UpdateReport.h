#pragma once

#include "ConsoleStreams.h"
#include "RestartWait.h"

#include "device/ControllerList.h"
#include "files/UpdateFiles.h"

#include <string>
#include <vector>

class JsonLine;
class TransferLink;
class TransferLock;
class UpdateAttempt;
class UpdateFolder;

// What update tells about controllers, files and outcomes, for one
// controller and for several updated at once alike.

// "HID 0 (KVX-R5, Ver. 1.02, path)".
std::string describe (const Controller& controller);
// Each controller on a line of its own, indented.
std::string describeAll (const std::vector<Controller>& controllers);

// "port" (null when the system tells none) and, where the controller reports
// one, "serial": in every JSON object that names a controller.
void addIdentityFields (JsonLine& line, const ControllerIdentity& identity);

// Why no model's files are usable, file by file.
std::string noUpdateFileMessage (const UpdateFolder& folder, const std::string& folderPath);
// "KXR5MAIN.UPD 900 records", or why a file of the model is skipped.
std::string fileSummary (const UpdateFolder& folder, const std::string& folderPath, const ModelChoice& choice, int fileIndex);
// The controller is held by another updater; nothing was sent.
std::string busyMessage (const TransferLock& lock, const Controller& controller, int fileVersion);

// Writes the attempt into the history; says so on the error output when it
// cannot, since the update itself is not affected.
void noteUnwrittenHistory (UpdateAttempt& attempt, ConsoleStreams& streams);

struct TransferOutcome
{
    int exitCode;
    std::string message;
};

// How a transfer that has ended went: its exit code and what to tell (empty when done).
TransferOutcome outcomeOf (const TransferLink& link, const ModelChoice& choice, const std::string& folderPath, bool interrupted);
// How the restart after a completed transfer went.
TransferOutcome outcomeOfReadBack (const ReadBack& readBack, const std::string& model, int fileVersion);
// The history's cause for a read-back that found no version: "stopped",
// "not-confirmed" or "not-back".
const char* historyCauseOf (const ReadBack& readBack);
