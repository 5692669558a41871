#include "Commands.h"

#include "ConsoleServices.h"
#include "ControllerList.h"
#include "ExitCodes.h"
#include "JsonLine.h"
#include "ProgressDisplay.h"
#include "TransferExitCode.h"
#include "UpdateFileCheck.h"

#include "app/TransferLink.h"
#include "os/UpdateFolder.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdio>

namespace
{
// How often the loop looks at the transfer between messages.
constexpr int PUMP_INTERVAL_MS = 50;

std::string describe (const Controller& controller)
{
    return "HID " + std::to_string (controller.hidNo) + " (" + modelName (controller.model) + ", Ver. "
        + versionText (controller.firmwareVersion) + (controller.path.empty() ? "" : ", " + controller.path) + ")";
}

std::string describeAll (const std::vector<Controller>& controllers)
{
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
        message += std::string ("\n  ") + modelName (model.model) + ": " + (model.problem.empty() ? "usable" : model.problem);

        for (const auto& file : model.file)
            message += "\n    " + file.path + ": " + (file.problem.empty() ? "usable" : file.problem);
    }

    return message;
}

struct TransferOutcome
{
    int exitCode;
    std::string message;
};

TransferOutcome outcomeOf (const TransferLink& link, const ModelChoice& choice, const std::string& folderPath, bool interrupted)
{
    const auto* transfer = link.transferDone();
    const auto failure = transfer != nullptr ? transfer->failure() : FirmwareTransfer::Failure::stopped;
    const int exitCode = exitCodeForTransfer (link.succeeded(), failure, link.controllerChangedDuringTransfer(), interrupted);

    if (exitCode == EXIT_DONE)
        return { exitCode, {} };

    const int fileIndex = transfer != nullptr ? transfer->reachedFile() : 0;
    const int record = transfer != nullptr ? transfer->reachedRecord() : 0;
    const std::string fileName = filesForModel (choice.model)->fileName[fileIndex];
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
            std::snprintf (code, sizeof (code), "%02X", transfer->failingAnswerCode() & 0xFF);
            return { exitCode, std::string ("the controller answered ") + code + " where the protocol expects another answer, at " + reached + ". " + again };
        }

        case EXIT_FAILED_FILE_CHANGED:
        {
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

        default:
            return { exitCode, "the transfer was interrupted at " + reached + ". " + again };
    }
}
} // namespace

int updateCommand (const CommandLine& line, ConsoleStreams& streams)
{
    const auto finish = [&] (int code, const std::string& message) { return finishCommand (streams, line.json, "update", code, message); };
    const juce::File folderFile = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (line.folder.c_str()));

    if (! folderFile.isDirectory())
        return finish (EXIT_NO_UPDATE_FILE, "no folder " + line.folder);

    const UpdateFolder folder (folderFile);
    const auto choice = chooseModel (folder);

    if (choice.model == MODEL_NONE)
        return finish (EXIT_NO_UPDATE_FILE, noUpdateFileMessage (folder, line.folder));

    const std::string model = modelName (choice.model);
    TransferLink link (folder, [] {});

    // Without the bridge's window hidlink could not tell of a controller that leaves.
    if (! link.open (choice.model, line.hidNo))
        return finish (EXIT_NO_ACCESS, "cannot open the device bridge: its hidden window for hidlink's messages could not be made");

    const auto controllers = controllersOfModel (listControllers(), choice.model);

    if (line.hidNo >= 0)
    {
        if (std::none_of (controllers.begin(), controllers.end(), [&] (const Controller& c) { return c.hidNo == line.hidNo; }))
            return finish (EXIT_NO_CONTROLLER, "no " + model + " has HID number " + std::to_string (line.hidNo) + (controllers.empty() ? std::string (" (none is connected)") : "; connected:" + describeAll (controllers)));
    }
    else if (controllers.empty())
    {
        return finish (EXIT_NO_CONTROLLER, "no " + model + " is connected (the files in " + line.folder + " are for a " + model + "; see kvx-update list)");
    }
    else if (controllers.size() > 1)
    {
        return finish (EXIT_SEVERAL_CONTROLLERS, "several " + model + " are connected; pick one with --device HIDNO:" + describeAll (controllers));
    }

    if (! link.isConnected())
        return finish (EXIT_NO_CONTROLLER, "the " + model + " went away before the update started");

    const auto inUse = std::find_if (controllers.begin(), controllers.end(), [&] (const Controller& c) { return c.hidNo == link.hidNo(); });
    const Controller controller = inUse != controllers.end() ? *inUse : Controller { link.hidNo(), choice.model, link.firmwareVersion(), {} };

    // hidlink keeps no reader for a device it may find but not open.
    if (link.inputLength() == 0)
        return finish (EXIT_NO_ACCESS, "found a " + model + " but " + noAccessAdvice (controller.path));

    const auto* files = filesForModel (choice.model);

    if (line.json)
    {
        JsonLine start ("start");
        start.text ("model", model).number ("hidNo", controller.hidNo).text ("path", controller.path);
        start.text ("firmware", versionText (link.firmwareVersion())).text ("fileVersion", versionText (choice.fileVersion));
        start.text ("mainFile", files->fileName[0]).number ("mainRecords", choice.recordCount[0]);
        start.text ("usbFile", files->fileName[1]).number ("usbRecords", choice.recordCount[1]);
        streams.out << start.str() << '\n';
    }
    else
    {
        streams.out << "Updating " << describe (controller) << " to Ver. " << versionText (choice.fileVersion) << ":\n"
                    << "  " << files->fileName[0] << " " << choice.recordCount[0] << " records, " << files->fileName[1] << " "
                    << choice.recordCount[1] << " records\n";
    }

    streams.out.flush();
    watchForInterrupt();

    ProgressDisplay progress (streams, line.json, choice.recordCount[0], choice.recordCount[1]);
    const auto startedAt = ProgressDisplay::Clock::now();
    link.start (choice.model, choice.file[0], choice.file[1]);
    bool interrupted = false;

    while (! link.hasEnded())
    {
        pumpWindowMessages (PUMP_INTERVAL_MS);

        if (interruptRequested() && ! interrupted)
        {
            interrupted = true;
            link.stop();
        }

        const auto* transfer = link.transferUnderWay();
        progress.update (transfer->recordsAcknowledged(), transfer->fileUnderWay(), ProgressDisplay::Clock::now());
    }

    link.stop();
    const auto* transfer = link.transferUnderWay();
    progress.finish (transfer->recordsAcknowledged(), transfer->fileUnderWay(), ProgressDisplay::Clock::now());
    const double seconds = std::chrono::duration<double> (ProgressDisplay::Clock::now() - startedAt).count();
    const auto outcome = outcomeOf (link, choice, line.folder, interrupted);
    link.close();

    if (outcome.exitCode == EXIT_DONE && ! line.json)
    {
        char elapsed[32];
        std::snprintf (elapsed, sizeof (elapsed), "%.1f", seconds);
        streams.out << "Done: the " << model << " now has Ver. " << versionText (choice.fileVersion) << " ("
                    << (choice.recordCount[0] + choice.recordCount[1]) << " records in " << elapsed
                    << " s). It restarts by itself.\n";
    }

    return finish (outcome.exitCode, outcome.message);
}
