/*
 * Turns controllers, file checks and the ends of transfers into the words and exit codes that
 * update gives. outcomeOf judges the transfer itself and outcomeOfReadBack the restart after it;
 * both return EXIT_DONE with an empty message when there is nothing to tell. Reasons for unusable
 * files come from running checkUpdateFiles again, so they describe the files as they are when the
 * message is made, not when the model was chosen. Apart from writing the history entry, the
 * functions only read what they are given.
 */
#include "UpdateReport.h"

#include "ExitCodes.h"
#include "TransferExitCode.h"
#include "UpdateFileCheck.h"

#include "record/JsonLine.h"
#include "transfer/TransferLink.h"
#include "transfer/UpdateAttempt.h"
#include "device/TransferLock.h"
#include "os/UpdateFolder.h"

#include <juce_core/juce_core.h>

#include <cstdio>

std::string describe (const Controller& controller)
{
    return "HID " + std::to_string (controller.hidNo) + " (" + modelName (controller.model) + ", Ver. "
        + versionText (controller.firmwareVersion) + ", port " + controller.identity.describe()
        + (controller.path.empty() ? "" : ", " + controller.path) + ")";
}

void addIdentityFields (JsonLine& line, const ControllerIdentity& identity)
{
    // An unknown port is written as null so that the key is always there, whereas an empty serial
    // leaves its key out. The two are tested independently, so a serial can appear beside a null
    // port.
    if (identity.isKnown())
        line.text ("port", identity.port);
    else
        line.null ("port");

    if (! identity.serial.empty())
        line.text ("serial", identity.serial);
}

std::string describeAll (const std::vector<Controller>& controllers)
{
    // Each entry begins with its line break, so the result can follow a heading directly, and an
    // empty list adds nothing.
    std::string text;

    for (const auto& controller : controllers)
        text += "\n  " + describe (controller);

    return text;
}

std::string noUpdateFileMessage (const UpdateFolder& folder, const std::string& folderPath)
{
    std::string message = "no usable update file in " + folderPath + ":";

    for (const auto& model : checkUpdateFiles (folder, folderPath))
    {
        // The model's line and its files' lines can differ: files may read "usable" under a model
        // that is refused for its version.
        message += std::string ("\n  ") + modelName (model.model) + ": " + (model.problem.empty() ? "usable" : model.problem);

        for (const auto& file : model.file)
            message += "\n    " + file.path + ": " + (file.problem.empty() ? "usable" : file.problem);
    }

    return message;
}

// "KXR5MAIN.UPD 900 records", or why a file of the model is skipped.
std::string fileSummary (const UpdateFolder& folder, const std::string& folderPath, const ModelChoice& choice, int fileIndex)
{
    const std::string name = filesForModel (choice.model)->fileName[fileIndex];

    // The count comes from the choice already made, so a file that is in use is not read again
    // here.
    if (choice.recordCount[fileIndex] > 0)
        return name + " " + std::to_string (choice.recordCount[fileIndex]) + " records";

    for (const auto& model : checkUpdateFiles (folder, folderPath))
        if (model.model == choice.model && ! model.file[fileIndex].problem.empty())
            return name + " skipped (" + model.file[fileIndex].problem + ")";

    // Reached when the new check finds nothing wrong with a file that the choice left out, for
    // instance because it was replaced in between.
    return name + " skipped (not usable)";
}

std::string busyMessage (const TransferLock& lock, const Controller& controller, int fileVersion)
{
    const std::string where = "HID " + std::to_string (controller.hidNo) + (controller.path.empty() ? "" : " (" + controller.path + ")");
    return std::string ("the ") + modelName (controller.model) + " at " + where + " is busy: another updater holds it"
        + (lock.holder().empty() ? "" : ": " + lock.holder()) + ". Nothing was sent. Let that update end, then look at the "
        + "controller's version with kvx-update list and run the update again if it does not show Ver. " + versionText (fileVersion) + ".";
}

// The history serves support later; an update never fails for it.
void noteUnwrittenHistory (UpdateAttempt& attempt, ConsoleStreams& streams)
{
    if (! attempt.write())
        streams.err << "kvx-update: the update history " << UpdateHistory::defaultFile().getFullPathName().toStdString()
                    << " could not be written; the update itself is not affected.\n";
}

TransferOutcome outcomeOf (const TransferLink& link, const ModelChoice& choice, const std::string& folderPath, bool interrupted)
{
    const auto* transfer = link.transferDone();
    // Without a finished transfer to ask, the failure counts as stopped, and the place reached
    // below falls back to the first record of file 0.
    const auto failure = transfer != nullptr ? transfer->failure() : FirmwareTransfer::Failure::stopped;
    const int exitCode = exitCodeForTransfer (link.succeeded(), failure, link.controllerChangedDuringTransfer(), interrupted);

    // Success leaves before any place is worked out, so the texts below are built for failures
    // only.
    if (exitCode == EXIT_DONE)
        return { exitCode, {} };

    const int fileIndex = transfer != nullptr ? transfer->reachedFile() : 0;
    const int record = transfer != nullptr ? transfer->reachedRecord() : 0;
    const std::string fileName = filesForModel (choice.model)->fileName[fileIndex];
    // reachedRecord counts from 0 and people from 1: a value of 41 in a file of 900 records reads
    // "record 42 of 900". The total is the count from the model choice, not a fresh look at the
    // file.
    const std::string reached = "record " + std::to_string (record + 1) + " of " + std::to_string (choice.recordCount[fileIndex])
        + " of " + fileName + " (" + filePartName (fileIndex) + ")";
    const std::string again = "The controller keeps its old firmware until an update completes; run the update again.";

    switch (exitCode)
    {
        case EXIT_FAILED_CONTROLLER_REMOVED:
            return { exitCode, "the controller was removed (or another one plugged in) during the transfer, at " + reached + ". Reconnect it alone and run the update again." };

        case EXIT_FAILED_NO_ANSWER:
            return { exitCode, "the controller did not answer in time at " + reached + ". " + again };

        case EXIT_FAILED_WRONG_ANSWER:
        {
            char code[8];
            // The transfer is used without a null test, so exitCodeForTransfer must keep this code
            // for failures that a transfer reported. The mask holds the answer to two hex digits,
            // as in "0A" for 10.
            std::snprintf (code, sizeof (code), "%02X", transfer->failingAnswerCode() & 0xFF);
            return { exitCode, std::string ("the controller answered ") + code + " where the protocol expects another answer, at " + reached + ". " + again };
        }

        case EXIT_FAILED_FILE_CHANGED:
        {
            // Resolved in the same way as in checkUpdateFiles, so that the path shown here matches
            // the one in the check's messages.
            const auto path = juce::File::getCurrentWorkingDirectory()
                                  .getChildFile (juce::String::fromUTF8 (folderPath.c_str()))
                                  .getChildFile (fileName)
                                  .getFullPathName()
                                  .toStdString();
            return { exitCode, "the update file " + path + " changed after it was checked; nothing was sent. "
                                                           "Check the files and run the update again." };
        }

        case EXIT_FAILED_OUT_OF_MEMORY:
            return { exitCode, "there was not enough memory for the records of " + fileName + "; nothing was sent. Close other programs and run the update again." };

        // Takes each exit code not named above, so a newly added one is reported as an
        // interruption until it gets its own case.
        default:
            return { exitCode, "the transfer was interrupted at " + reached + ". " + again };
    }
}

TransferOutcome outcomeOfReadBack (const ReadBack& readBack, const std::string& model, int fileVersion)
{
    const std::string filesVersion = "Ver. " + versionText (fileVersion);
    const std::string whatToDo = "Unplug it, plug it in again, look at its version with kvx-update list, and run the update again if it does not show "
        + filesVersion + ".";

    switch (readBack.kind)
    {
        case ReadBack::Kind::back:
            // Only an exact match counts as done. With files of version 120, a controller that
            // returns with 119 or 121 gets EXIT_OTHER_VERSION.
            if (readBack.version == fileVersion)
                return { EXIT_DONE, {} };

            return { EXIT_OTHER_VERSION, "the " + model + " restarted with Ver. " + versionText (readBack.version) + ", not with " + filesVersion + " of the update files. Check the files (kvx-update check DIR) and run the update again." };

        case ReadBack::Kind::notConfirmed:
            // The three kinds without a version share EXIT_NOT_BACK and the same advice; only the
            // message tells them apart. The reason is placed mid-sentence, so it has to read as a
            // clause after "but".
            return { EXIT_NOT_BACK, "not confirmed: the " + model + " took every record, but " + readBack.reason + ", so its version was not read back. " + whatToDo };

        case ReadBack::Kind::stopped:
            return { EXIT_NOT_BACK, "stopped waiting for the " + model + " to restart; its version was not read back. " + whatToDo };

        case ReadBack::Kind::notBack:
            return { EXIT_NOT_BACK, "the " + model + " took every record but did not come back after the update; its version was not read back. " + whatToDo };

        // Nobody waited for the restart, so there is nothing to contradict the completed transfer
        // and the result is done. A kind added to ReadBack without a case here would also fall
        // through to done.
        case ReadBack::Kind::notWaited:
            break;
    }

    return { EXIT_DONE, {} };
}

// Call this only for a read-back that gave no version: back and notWaited would come out as
// "not-back" too.
const char* historyCauseOf (const ReadBack& readBack)
{
    switch (readBack.kind)
    {
        case ReadBack::Kind::stopped:
            return "stopped";
        case ReadBack::Kind::notConfirmed:
            return "not-confirmed";
        default:
            break;
    }

    return "not-back";
}
