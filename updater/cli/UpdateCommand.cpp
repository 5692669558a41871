#include "Commands.h"

#include "ConsoleServices.h"
#include "device/ControllerList.h"
#include "device/HidCtrl.h"
#include "device/TransferLock.h"
#include "ExitCodes.h"
#include "ProgressDisplay.h"
#include "RestartWait.h"
#include "StopRequests.h"
#include "TransferExitCode.h"
#include "UpdateFileCheck.h"
#include "UpdateReport.h"

#include "record/JsonLine.h"
#include "transfer/TransferLink.h"
#include "record/TransferTrace.h"
#include "transfer/UpdateAttempt.h"
#include "os/UpdateFolder.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdio>

namespace
{
// The HID number the transfer takes for the controller that --port or
// --device names: the first matching interface of its USB device, whichever
// of them --device names. -1 when --port names no controller of the model;
// --device as given when it names none (the checks below say so). Asked
// through a bridge of its own, closed again before the transfer's opens.
int chosenHidNo (int model, const CommandLine& line)
{
    if (line.port.empty() && line.hidNo < 0)
        return -1;

    class IgnoredEvents final : public HidHandler
    {
    public:
        void hidDeviceRemoved() override {}
        void hidDeviceArrived() override {}
        void hidInputChanged() override {}
    };

    IgnoredEvents events;
    HidCtrl bridge;
    bridge.open (&events, MODEL_NONE);
    const auto controllers = controllersOfModel (listControllers(), model);
    bridge.close();
    const auto chosen = std::find_if (controllers.begin(), controllers.end(), [&] (const Controller& c) {
        return line.port.empty() ? c.hasInterface (line.hidNo) : c.identity.port == line.port;
    });

    if (chosen != controllers.end())
        return chosen->hidNo;

    return line.port.empty() ? line.hidNo : -1;
}
} // namespace

int updateCommand (const CommandLine& line, ConsoleStreams& streams)
{
    if (line.all)
        return updateAllCommand (line, streams);

    const auto finish = [&] (int code, const std::string& message) { return finishCommand (streams, line.json, "update", code, message); };
    const juce::File folderFile = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (line.folder.c_str()));
    // A trace asked for is writable before anything else happens; it names no folder.
    std::unique_ptr<TransferTrace> trace;
    std::string traceProblem;

    if (! line.recordFile.empty())
        trace = std::make_unique<TransferTrace>();

    if (trace != nullptr && ! trace->open (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (line.recordFile.c_str())), traceProblem))
        return finish (EXIT_RECORD_UNWRITABLE, "cannot write the trace " + line.recordFile + " (" + traceProblem + "); nothing was sent");

    if (! folderFile.isDirectory())
        return finish (EXIT_NO_UPDATE_FILE, "no folder " + line.folder);

    const UpdateFolder folder (folderFile);
    const auto choice = chooseModel (folder);

    if (choice.model == MODEL_NONE)
        return finish (EXIT_NO_UPDATE_FILE, noUpdateFileMessage (folder, line.folder));

    const std::string model = modelName (choice.model);
    TransferLink link (folder, [] {});
    link.recordTo (trace.get());

    // --port names a controller by its USB device, --device by one of its
    // interfaces; the bridge is opened on the interface the transfer takes.
    const int wantedHidNo = chosenHidNo (choice.model, line);

    // Without the bridge's window hidlink could not tell of a controller that leaves.
    if (! link.open (choice.model, line.port.empty() ? wantedHidNo : std::max (wantedHidNo, 0)))
        return finish (EXIT_NO_ACCESS, "cannot open the device bridge: its hidden window for hidlink's messages could not be made");

    const auto controllers = controllersOfModel (listControllers(), choice.model);

    if (! line.port.empty())
    {
        const auto onPort = std::find_if (controllers.begin(), controllers.end(), [&] (const Controller& c) { return c.identity.port == line.port; });

        if (onPort == controllers.end() || ! onPort->hasInterface (link.hidNo()))
            return finish (EXIT_NO_CONTROLLER, "no " + model + " is plugged into port " + line.port + (controllers.empty() ? std::string (" (none is connected)") : "; connected:" + describeAll (controllers)));
    }
    else if (line.hidNo >= 0)
    {
        if (std::none_of (controllers.begin(), controllers.end(), [&] (const Controller& c) { return c.hasInterface (line.hidNo); }))
            return finish (EXIT_NO_CONTROLLER, "no " + model + " has HID number " + std::to_string (line.hidNo) + (controllers.empty() ? std::string (" (none is connected)") : "; connected:" + describeAll (controllers)));
    }
    else if (controllers.empty())
    {
        return finish (EXIT_NO_CONTROLLER, "no " + model + " is connected (the files in " + line.folder + " are for a " + model + "; see kvx-update list)");
    }
    else if (controllers.size() > 1)
    {
        return finish (EXIT_SEVERAL_CONTROLLERS, "several " + model + " are connected; pick one with --port PORT or --device HIDNO:" + describeAll (controllers));
    }

    if (! link.isConnected())
        return finish (EXIT_NO_CONTROLLER, "the " + model + " went away before the update started");

    // The controller is its USB device, whichever of its interfaces the bridge took.
    const auto inUse = std::find_if (controllers.begin(), controllers.end(), [&] (const Controller& c) { return c.hasInterface (link.hidNo()); });
    Controller controller;
    controller.hidNo = link.hidNo();
    controller.model = choice.model;

    if (inUse != controllers.end())
    {
        controller = *inUse;
        controller.hidNo = link.hidNo();
    }

    // hidlink keeps no reader for a device it may find but not open.
    if (link.inputLength() == 0)
        return finish (EXIT_NO_ACCESS, "found a " + model + " but " + noAccessAdvice (controller.path));

    // Taken before the start is announced, held until the transfer has ended.
    // A system that cannot make the lock leaves the update as it was without one.
    TransferLock transferLock;
    // Its own version, never another's of the model.
    const int versionBefore = controller.firmwareVersion;
    UpdateAttempt attempt (UpdateHistory::defaultFile(), "kvx-update", KVX_VERSION_TEXT);
    attempt.recordTo (trace.get());
    attempt.begin (choice.model, controller.path, controller.identity, versionBefore, choice.file);

    if (transferLock.take (choice.model, controller.identity) == TransferLock::Outcome::busy)
    {
        attempt.refused ("busy");
        noteUnwrittenHistory (attempt, streams);
        return finish (EXIT_CONTROLLER_BUSY, busyMessage (transferLock, controller, choice.fileVersion));
    }

    const auto* files = filesForModel (choice.model);
    // From the first word of the update until the command returns: a closed
    // terminal or pipe only loses the output.
    const ConsoleProtection protection;

    if (line.json)
    {
        JsonLine start ("start");
        start.text ("model", model).number ("hidNo", controller.hidNo).text ("path", controller.path);
        addIdentityFields (start, controller.identity);
        start.text ("firmware", versionText (versionBefore)).text ("fileVersion", versionText (choice.fileVersion));
        start.text ("mainFile", files->fileName[0]).number ("mainRecords", choice.recordCount[0]);
        start.text ("usbFile", files->fileName[1]).number ("usbRecords", choice.recordCount[1]);
        streams.out << start.str() << '\n';
    }
    else
    {
        streams.out << "Updating " << describe (controller) << " to Ver. " << versionText (choice.fileVersion) << ":\n"
                    << "  " << fileSummary (folder, line.folder, choice, FILE_INDEX_MAIN) << ", "
                    << fileSummary (folder, line.folder, choice, FILE_INDEX_USB) << "\n";
    }

    streams.out.flush();
    StopRequests stopRequests;

    const UpdatedController updated { choice.model, controller.path, controller.identity };

    RestartWait restartWait (link);
    ProgressDisplay progress (streams, line.json, choice.recordCount[0], choice.recordCount[1]);
    const auto startedAt = ProgressDisplay::Clock::now();
    attempt.transferStarting();
    link.start (choice.model, choice.file[0], choice.file[1]);
    bool interrupted = false;

    while (! link.hasEnded())
    {
        pumpWindowMessages (PUMP_INTERVAL_MS);

        const auto signals = protection.signals();

        if (stopRequests.isFirstHeldSuspend (signals))
        {
            streams.err << (streams.terminal && ! line.json ? "\n" : "") << StopRequests::SUSPEND_HELD_NOTE;
            streams.err.flush();
        }

        switch (stopRequests.take (signals, ProgressDisplay::Clock::now()))
        {
            case StopRequests::Action::warn:
                // On its own line, not after a progress bar drawn on the same terminal.
                streams.err << (streams.terminal && ! line.json ? "\n" : "") << "kvx-update: stopping now leaves the " << model
                            << " needing a new update. Press Ctrl+C again within "
                            << std::chrono::duration_cast<std::chrono::seconds> (StopRequests::CONFIRM_WINDOW).count()
                            << " s to stop; otherwise the update goes on.\n";
                streams.err.flush();
                break;

            case StopRequests::Action::stop:
                if (! interrupted)
                {
                    interrupted = true;
                    link.stop();
                }
                break;

            case StopRequests::Action::none:
                break;
        }

        const auto* transfer = link.transferUnderWay();
        progress.update (transfer->recordsAcknowledged(), transfer->fileUnderWay(), ProgressDisplay::Clock::now());
    }

    link.stop();
    transferLock.release();
    const auto* transfer = link.transferUnderWay();
    progress.finish (transfer->recordsAcknowledged(), transfer->fileUnderWay(), ProgressDisplay::Clock::now());
    const double seconds = std::chrono::duration<double> (ProgressDisplay::Clock::now() - startedAt).count();
    auto outcome = outcomeOf (link, choice, line.folder, interrupted);
    attempt.transferEnded (link, interrupted);
    // The restart's bound counts from after a stop held back until now.
    protection.suspendIfAsked();
    ReadBack readBack;

    if (outcome.exitCode == EXIT_DONE && line.restartTimeoutSeconds > 0)
    {
        if (line.json)
        {
            JsonLine restart ("restart");
            restart.text ("model", model);
            addIdentityFields (restart, controller.identity);
            streams.out << restart.number ("timeoutSeconds", line.restartTimeoutSeconds).str() << '\n';
        }
        else
        {
            streams.out << "Waiting up to " << line.restartTimeoutSeconds << " s for the " << model << " to restart...\n";
        }

        streams.out.flush();
        readBack = restartWait.wait (updated, line.restartTimeoutSeconds, protection);
        outcome = outcomeOfReadBack (readBack, model, choice.fileVersion);

        if (readBack.kind == ReadBack::Kind::back)
            attempt.readBack (readBack.version, choice.fileVersion);
        else
            attempt.notReadBack (historyCauseOf (readBack));
    }

    link.close();

    noteUnwrittenHistory (attempt, streams);

    if (trace != nullptr && ! trace->isWhole())
        streams.err << "kvx-update: the trace " << line.recordFile << " could not be written whole.\n";

    const bool verified = readBack.kind == ReadBack::Kind::back && outcome.exitCode == EXIT_DONE;

    if (outcome.exitCode == EXIT_DONE && ! line.json)
    {
        char elapsed[32];
        std::snprintf (elapsed, sizeof (elapsed), "%.1f", seconds);
        const std::string sent = std::to_string (choice.recordCount[0] + choice.recordCount[1]) + " records in " + elapsed + " s";

        // A version is claimed only when it was read back from the controller itself.
        if (verified)
            streams.out << "Done: the " << model << " restarted with Ver. " << versionText (readBack.version) << " (" << sent << ").\n";
        else
            streams.out << "Done: the " << model << " took every record of Ver. " << versionText (choice.fileVersion) << " (" << sent
                        << "); its version was not read back (--restart-timeout 0). It restarts by itself.\n";
    }

    return finishCommand (streams, line.json, "update", outcome.exitCode, outcome.message, [&] (JsonLine& result) {
        addIdentityFields (result, controller.identity);
        result.flag ("verified", verified).text ("versionBefore", versionText (versionBefore));

        if (readBack.kind == ReadBack::Kind::back)
            result.text ("versionAfter", versionText (readBack.version));
        else
            result.null ("versionAfter");
    });
}
