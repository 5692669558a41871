// update --all: every connected controller of the files' model at once. One
// hidlink client and its one window serve them all (HidSession); each
// controller gets a transfer link of its own, with the transfer, the lock,
// the history entry and the read-back that a single update has, so that one
// that is removed, times out or answers wrongly ends alone.
#include "Commands.h"

#include "ConsoleServices.h"
#include "ExitCodes.h"
#include "ProgressBoard.h"
#include "RestartWait.h"
#include "StopRequests.h"
#include "TransferExitCode.h"
#include "UpdateFileCheck.h"
#include "UpdateReport.h"

#include "record/JsonLine.h"
#include "transfer/TransferLink.h"
#include "transfer/UpdateAttempt.h"
#include "device/ControllerList.h"
#include "device/HidSession.h"
#include "device/TransferLock.h"
#include "os/UpdateFolder.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <memory>

namespace
{

// One controller of the run and everything that belongs to its update.
struct Member
{
    Controller controller;
    std::unique_ptr<TransferLink> link;
    std::unique_ptr<RestartWait> watch;
    std::unique_ptr<TransferLock> lock;
    std::unique_ptr<UpdateAttempt> attempt;
    bool ready = false; // past its checks: its transfer runs
    bool ended = false;
    bool awaitingRestart = false;     // its transfer completed; its restart is looked for
    bool reported = false;            // its result and history entry are out
    bool interrupted = false;         // stopped by the user while it ran
    bool restartSeenGone = false;     // it has left since its transfer started
    std::future<bool> historyWritten; // its entry, written beside the loop that relays the others' answers
    std::chrono::steady_clock::time_point restartDeadline;
    double seconds = 0.0;
    TransferOutcome outcome { EXIT_DONE, {} };
    ReadBack readBack;
};

// A controller listed but not updated, and why.
struct Bystander
{
    Controller controller;
    std::string reason;
};

// How often the bus is looked at for restarts between device messages.
constexpr auto RESTART_LOOK_INTERVAL = std::chrono::milliseconds (100);

JsonLine controllerField (const Controller& controller)
{
    JsonLine field;
    field.number ("hidNo", controller.hidNo).text ("path", controller.path);
    addIdentityFields (field, controller.identity);
    return field;
}

JsonLine bystanderLine (const char* type, const Bystander& bystander)
{
    JsonLine line (type);
    line.object ("controller", controllerField (bystander.controller)).text ("model", modelName (bystander.controller.model));
    line.text ("firmware", versionText (bystander.controller.firmwareVersion)).text ("message", bystander.reason);
    return line;
}

bool isVerified (const Member& member)
{
    return member.readBack.kind == ReadBack::Kind::back && member.outcome.exitCode == EXIT_DONE;
}

std::string secondsText (double seconds)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.1f", seconds);
    return text;
}

// The run's end: in JSON the summary object, otherwise a failure's message on the error output.
int finishSummary (ConsoleStreams& streams, bool json, int exitCode, const std::string& message,
                   const std::function<void (JsonLine&)>& fields = {})
{
    if (json)
    {
        JsonLine summary ("summary");
        summary.text ("command", "update").number ("exitCode", exitCode).text ("outcome", exitCodeName (exitCode));

        if (message.empty())
            summary.null ("message");
        else
            summary.text ("message", message);

        if (fields)
            fields (summary);

        streams.out << summary.str() << '\n';
    }
    else if (exitCode != EXIT_DONE && ! message.empty())
    {
        streams.err << "kvx-update: " << message << '\n';
    }

    streams.out.flush();
    streams.err.flush();
    return exitCode;
}
} // namespace

int updateAllCommand (const CommandLine& line, ConsoleStreams& streams)
{
    const auto finish = [&] (int code, const std::string& message) { return finishSummary (streams, line.json, code, message); };
    const juce::File folderFile = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (line.folder.c_str()));

    if (! folderFile.isDirectory())
        return finish (EXIT_NO_UPDATE_FILE, "no folder " + line.folder);

    const UpdateFolder folder (folderFile);
    const auto choice = chooseModel (folder);

    if (choice.model == MODEL_NONE)
        return finish (EXIT_NO_UPDATE_FILE, noUpdateFileMessage (folder, line.folder));

    const std::string model = modelName (choice.model);
    // Declared before the members: their links leave it before it closes.
    HidSession session;

    if (! session.open())
        return finish (EXIT_NO_ACCESS, "cannot open the device bridge: its hidden window for hidlink's messages could not be made");

    const auto present = listControllers();
    const auto ofModel = controllersOfModel (present, choice.model);

    for (const int hidNo : line.hidNos)
        if (std::none_of (ofModel.begin(), ofModel.end(), [&] (const Controller& c) { return c.hasInterface (hidNo); }))
            return finish (EXIT_NO_CONTROLLER, "no " + model + " has HID number " + std::to_string (hidNo) + (ofModel.empty() ? std::string (" (none is connected)") : "; connected:" + describeAll (ofModel)));

    std::vector<std::unique_ptr<Member>> members;
    std::vector<Bystander> skipped;

    for (const auto& controller : present)
    {
        if (controller.model != choice.model)
        {
            skipped.push_back ({ controller, "skipped: not a " + model });
        }
        else if (! line.hidNos.empty()
                 && std::none_of (line.hidNos.begin(), line.hidNos.end(), [&] (int hidNo) { return controller.hasInterface (hidNo); }))
        {
            skipped.push_back ({ controller, "skipped: not chosen with --device" });
        }
        else
        {
            auto member = std::make_unique<Member>();
            member->controller = controller;
            members.push_back (std::move (member));
        }
    }

    if (members.empty())
        return finish (EXIT_NO_CONTROLLER, "no " + model + " is connected (the files in " + line.folder + " are for a " + model + "; see kvx-update list)");

    // Each past the checks a single update makes, or with the outcome that refused it.
    for (auto& member : members)
    {
        const auto& controller = member->controller;
        member->link = std::make_unique<TransferLink> (folder, [] {});

        if (! member->link->open (session, choice.model, controller.hidNo) || ! member->link->isConnected())
        {
            member->outcome = { EXIT_NO_CONTROLLER, "the " + model + " went away before the update started" };
            continue;
        }

        // hidlink keeps no reader for a device it may find but not open.
        if (member->link->inputLength() == 0)
        {
            member->outcome = { EXIT_NO_ACCESS, "found a " + model + " but " + noAccessAdvice (controller.path) };
            continue;
        }

        member->attempt = std::make_unique<UpdateAttempt> (UpdateHistory::defaultFile(), "kvx-update", KVX_VERSION_TEXT);
        member->attempt->begin (choice.model, controller.path, controller.identity, controller.firmwareVersion, choice.file);
        member->lock = std::make_unique<TransferLock>();

        if (member->lock->take (choice.model, controller.identity) == TransferLock::Outcome::busy)
        {
            member->attempt->refused ("busy");
            member->outcome = { EXIT_CONTROLLER_BUSY, busyMessage (*member->lock, controller, choice.fileVersion) };
            continue;
        }

        member->ready = true;
    }

    const auto* files = filesForModel (choice.model);
    // From the first word of the update until the command returns: a closed
    // terminal or pipe only loses the output.
    const ConsoleProtection protection;
    std::vector<ProgressBoard::Row> rows;
    std::vector<Member*> running;

    for (auto& member : members)
    {
        if (! member->ready)
            continue;

        running.push_back (member.get());
        rows.push_back ({ member->controller.hidNo, member->controller.path, member->controller.identity.port });
    }

    if (line.json)
    {
        for (const auto* member : running)
        {
            JsonLine start ("start");
            start.object ("controller", controllerField (member->controller));
            start.text ("model", model).number ("hidNo", member->controller.hidNo).text ("path", member->controller.path);
            addIdentityFields (start, member->controller.identity);
            start.text ("firmware", versionText (member->controller.firmwareVersion)).text ("fileVersion", versionText (choice.fileVersion));
            start.text ("mainFile", files->fileName[0]).number ("mainRecords", choice.recordCount[0]);
            start.text ("usbFile", files->fileName[1]).number ("usbRecords", choice.recordCount[1]);
            streams.out << start.str() << '\n';
        }

        for (const auto& bystander : skipped)
            streams.out << bystanderLine ("skipped", bystander).str() << '\n';
    }
    else
    {
        streams.out << "Updating " << running.size() << " " << model << " at once to Ver. " << versionText (choice.fileVersion) << " ("
                    << fileSummary (folder, line.folder, choice, FILE_INDEX_MAIN) << ", "
                    << fileSummary (folder, line.folder, choice, FILE_INDEX_USB) << "):\n";

        for (const auto* member : running)
            streams.out << "  " << describe (member->controller) << "\n";

        for (const auto& bystander : skipped)
            streams.out << describe (bystander.controller) << ": " << bystander.reason << "\n";
    }

    streams.out.flush();

    // Controllers that come during the run are listed, never updated: each
    // link keeps to its own controller. One that comes back on a member's
    // USB device (or, where the system tells none, under its path) is that
    // member restarting or plugged in again.
    std::vector<Bystander> arrived;
    const auto noteArrivals = [&] {
        const auto numbers = session.takeArrivals();

        if (numbers.empty())
            return;

        const auto now = listControllers();

        for (const int hidNo : numbers)
        {
            const auto found = std::find_if (now.begin(), now.end(), [hidNo] (const Controller& c) { return c.hidNo == hidNo; });

            if (found == now.end())
                continue;

            const bool member = std::any_of (members.begin(), members.end(), [&] (const std::unique_ptr<Member>& m) {
                return m->controller.identity.isKnown() ? m->controller.identity.isSameDevice (found->identity)
                                                        : m->controller.path == found->path;
            });
            const bool known = std::any_of (arrived.begin(), arrived.end(), [&] (const Bystander& b) { return b.controller.path == found->path; })
                || std::any_of (skipped.begin(), skipped.end(), [&] (const Bystander& b) { return b.controller.path == found->path; });

            if (! member && ! known)
                arrived.push_back ({ *found, "arrived during the update, not updated" });
        }
    };

    StopRequests stopRequests;
    ProgressBoard board (streams, line.json, choice.recordCount[0], choice.recordCount[1], rows);
    const auto startedAt = ProgressBoard::Clock::now();

    // Every entry is in the history before the first command goes out to any of them.
    for (auto* member : running)
        member->attempt->transferStarting();

    for (auto* member : running)
    {
        // Watching from before the start: a restart right after the last answer is not missed.
        member->watch = std::make_unique<RestartWait> (*member->link);
        member->link->start (choice.model, choice.file[0], choice.file[1]);
    }

    bool interrupted = false;
    const auto stateOf = [&] (const Member& member) -> std::string {
        if (! member.link->hasEnded())
            return "sending";

        if (member.link->succeeded())
            return line.restartTimeoutSeconds > 0 ? "sent, restarting" : "sent";

        return std::string ("failed: ") + exitCodeName (outcomeOf (*member.link, choice, line.folder, member.interrupted).exitCode);
    };

    const int records = choice.recordCount[0] + choice.recordCount[1];

    // A controller's result and history entry as soon as it is done, while
    // the others go on: one that waits without limit at a group's end holds
    // up no other's entry.
    const auto report = [&] (Member& member) {
        member.reported = true;
        member.awaitingRestart = false;

        // The history's file may wait for another program's lock (or a slow
        // disk): not on the thread that hands the others their answers.
        if (member.attempt != nullptr)
        {
            auto* attempt = member.attempt.get();
            member.historyWritten = std::async (std::launch::async, [attempt] { return attempt->write(); });
        }

        const auto& outcome = member.outcome;
        const std::string who = "HID " + std::to_string (member.controller.hidNo) + " on port " + member.controller.identity.describe();

        if (line.json)
        {
            JsonLine result ("result");
            result.object ("controller", controllerField (member.controller)).text ("command", "update");
            result.number ("exitCode", outcome.exitCode).text ("outcome", exitCodeName (outcome.exitCode));

            if (outcome.message.empty())
                result.null ("message");
            else
                result.text ("message", outcome.message);

            result.flag ("verified", isVerified (member)).text ("versionBefore", versionText (member.controller.firmwareVersion));

            if (member.readBack.kind == ReadBack::Kind::back)
                result.text ("versionAfter", versionText (member.readBack.version));
            else
                result.null ("versionAfter");

            const auto* transfer = member.link != nullptr ? member.link->transferUnderWay() : nullptr;
            result.number ("records", transfer != nullptr ? transfer->recordsAcknowledged() : 0).real ("seconds", member.seconds);
            streams.out << result.str() << '\n';
        }
        else if (outcome.exitCode != EXIT_DONE)
        {
            streams.out << who << ": failed (" << exitCodeName (outcome.exitCode) << "): " << outcome.message << "\n";
        }
        else
        {
            const std::string sent = std::to_string (records) + " records in " + secondsText (member.seconds) + " s";

            // A version is claimed only when it was read back from the controller itself.
            if (isVerified (member))
                streams.out << who << ": done: the " << model << " restarted with Ver. " << versionText (member.readBack.version) << " (" << sent << ").\n";
            else
                streams.out << who << ": done: the " << model << " took every record of Ver. " << versionText (choice.fileVersion) << " (" << sent
                            << "); its version was not read back (--restart-timeout 0).\n";
        }

        streams.out.flush();
        board.startNewBlock();
    };

    // The transfer of a member has ended: its lock goes, and unless it
    // completed and its restart is to be read back, it is done.
    const auto transferEnded = [&] (Member& member, ProgressBoard::Clock::time_point now) {
        member.ended = true;
        member.seconds = std::chrono::duration<double> (now - startedAt).count();
        member.link->stop();
        member.lock->release();
        member.outcome = outcomeOf (*member.link, choice, line.folder, member.interrupted);
        member.attempt->transferEnded (*member.link, member.interrupted);

        if (member.outcome.exitCode != EXIT_DONE || line.restartTimeoutSeconds <= 0)
        {
            report (member);
            return;
        }

        member.awaitingRestart = true;
        member.restartDeadline = now + std::chrono::seconds (line.restartTimeoutSeconds);

        if (line.json)
            streams.out << JsonLine ("restart").object ("controller", controllerField (member.controller)).text ("model", model).number ("timeoutSeconds", line.restartTimeoutSeconds).str() << '\n';
    };

    // The restarts looked for: each completed one is found on its own USB
    // device, as the single update's read-back does; no other controller of
    // the model ever stands in for it.
    auto nextLook = ProgressBoard::Clock::now();
    int arrivalsLookedAt = -1;
    const auto lookForRestarts = [&] (ProgressBoard::Clock::time_point now) {
        std::vector<Member*> waiting;
        int arrivalsNow = 0;

        for (auto* member : running)
        {
            arrivalsNow += member->watch->arrivalsSeen();

            if (member->awaitingRestart)
                waiting.push_back (member);
        }

        const bool deadlinePassed = std::any_of (waiting.begin(), waiting.end(), [&] (const Member* m) { return now >= m->restartDeadline; });

        if (waiting.empty() || (arrivalsNow == arrivalsLookedAt && now < nextLook && ! deadlinePassed))
            return;

        arrivalsLookedAt = arrivalsNow;
        nextLook = now + RESTART_LOOK_INTERVAL;
        const auto present = listControllers();

        for (auto* waitingMember : waiting)
        {
            auto& member = *waitingMember;
            const UpdatedController updated { choice.model, member.controller.path, member.controller.identity };
            member.restartSeenGone = member.restartSeenGone || member.watch->hasSeenDeparture()
                || std::none_of (present.begin(), present.end(), [&] (const Controller& c) {
                                         return c.model == choice.model && updated.identity.isSameDevice (c.identity);
                                     });

            // Before it left, the controller listed on its device is the one
            // not yet restarted.
            const auto finding = member.restartSeenGone ? findRestartedController (updated, present) : RestartFinding {};

            if (finding.kind == RestartFinding::Kind::back)
                member.readBack = { ReadBack::Kind::back, finding.controller.firmwareVersion, {} };
            else if (finding.kind == RestartFinding::Kind::notConfirmed)
                member.readBack = { ReadBack::Kind::notConfirmed, -1, finding.reason };
            else if (now >= member.restartDeadline)
                member.readBack = { ReadBack::Kind::notBack, -1, {} };
            else
                continue;

            member.outcome = outcomeOfReadBack (member.readBack, model, choice.fileVersion);

            if (member.readBack.kind == ReadBack::Kind::back)
                member.attempt->readBack (member.readBack.version, choice.fileVersion);
            else
                member.attempt->notReadBack (historyCauseOf (member.readBack));

            report (member);
        }
    };

    const auto unreported = [&] { return std::any_of (running.begin(), running.end(), [] (const Member* m) { return ! m->reported; }); };

    while (unreported())
    {
        pumpWindowMessages (PUMP_INTERVAL_MS);
        const auto signals = protection.signals();

        if (stopRequests.isFirstHeldSuspend (signals))
        {
            streams.err << (streams.terminal && ! line.json ? "\n" : "") << StopRequests::SUSPEND_HELD_NOTE;
            streams.err.flush();
            board.startNewBlock();
        }

        switch (stopRequests.take (signals, ProgressBoard::Clock::now()))
        {
            case StopRequests::Action::warn:
                streams.err << (streams.terminal && ! line.json ? "\n" : "") << "kvx-update: stopping now leaves the " << model
                            << " that are still being updated needing a new update. Press Ctrl+C again within "
                            << std::chrono::duration_cast<std::chrono::seconds> (StopRequests::CONFIRM_WINDOW).count()
                            << " s to stop; otherwise the update goes on.\n";
                streams.err.flush();
                board.startNewBlock();
                break;

            case StopRequests::Action::stop:
                if (! interrupted)
                {
                    interrupted = true;

                    // Only the transfers still running; those that ended keep their outcome.
                    for (auto* member : running)
                    {
                        if (! member->link->hasEnded())
                        {
                            member->interrupted = true;
                            member->link->stop();
                        }
                        else if (member->awaitingRestart)
                        {
                            member->readBack = { ReadBack::Kind::stopped, -1, {} };
                            member->outcome = outcomeOfReadBack (member->readBack, model, choice.fileVersion);
                            member->attempt->notReadBack ("stopped");
                            report (*member);
                        }
                    }
                }
                break;

            case StopRequests::Action::none:
                break;
        }

        noteArrivals();
        const auto now = ProgressBoard::Clock::now();

        for (size_t i = 0; i < running.size(); ++i)
        {
            auto& member = *running[i];

            if (! member.ended && member.link->hasEnded())
                transferEnded (member, now);

            const auto* transfer = member.link->transferUnderWay();

            if (! member.reported || member.awaitingRestart)
                board.update (i, transfer->recordsAcknowledged(), transfer->fileUnderWay(), stateOf (member), now);
        }

        // The restart's bound counts from after a stop held back until now.
        if (std::all_of (running.begin(), running.end(), [] (const Member* m) { return m->ended; }))
            protection.suspendIfAsked();

        lookForRestarts (ProgressBoard::Clock::now());
    }

    board.finish (ProgressBoard::Clock::now());
    noteArrivals();

    for (auto& member : members)
    {
        member->link->close();

        // Refused before anything was sent.
        if (! member->ready)
            report (*member);
    }

    for (auto& member : members)
        if (member->historyWritten.valid() && ! member->historyWritten.get())
            streams.err << "kvx-update: the update history " << UpdateHistory::defaultFile().getFullPathName().toStdString()
                        << " could not be written; the update itself is not affected.\n";

    session.close();

    // The arrivals and the summary.
    std::vector<int> exitCodes;
    std::string failures;
    int done = 0;
    int verified = 0;

    for (const auto& member : members)
    {
        const auto& outcome = member->outcome;
        exitCodes.push_back (outcome.exitCode);
        const std::string who = "HID " + std::to_string (member->controller.hidNo) + " on port " + member->controller.identity.describe();

        if (outcome.exitCode == EXIT_DONE)
        {
            ++done;
            verified += isVerified (*member) ? 1 : 0;
        }
        else
        {
            failures += "\n  " + who + " (" + exitCodeName (outcome.exitCode) + "): " + outcome.message;
        }
    }

    for (const auto& bystander : arrived)
    {
        if (line.json)
            streams.out << bystanderLine ("arrived", bystander).str() << '\n';
        else
            streams.out << describe (bystander.controller) << ": " << bystander.reason << "\n";
    }

    const int failed = static_cast<int> (members.size()) - done;
    const std::string counts = std::to_string (done) + " of " + std::to_string (members.size()) + " " + model + " done ("
        + std::to_string (verified) + " verified), " + std::to_string (failed) + " failed; " + std::to_string (skipped.size())
        + " skipped, " + std::to_string (arrived.size()) + " arrived during the update and not updated";

    if (! line.json)
        streams.out << "Summary: " << counts << ".\n";

    const int exitCode = exitCodeForAll (exitCodes);
    const std::string message = exitCode == EXIT_DONE ? std::string()
                                                      : std::to_string (failed) + " of " + std::to_string (members.size()) + " " + model
            + " failed:" + failures;

    return finishSummary (streams, line.json, exitCode, message, [&] (JsonLine& summary) {
        summary.number ("controllers", static_cast<int64_t> (members.size())).number ("done", done).number ("verified", verified);
        summary.number ("failed", failed).number ("skipped", static_cast<int64_t> (skipped.size())).number ("arrived", static_cast<int64_t> (arrived.size()));
    });
}
