/*
 * Fills one history entry in step with an update and appends it up to twice: a provisional copy
 * just before the transfer, and the final state in write. begin comes first, since later steps
 * measure time from it and write does nothing without it. The transfer's end, a refusal and the
 * version check overwrite outcome or cause in the same entry, so the last of them decides what is
 * stored.
 */
#include "UpdateAttempt.h"

#include "TransferLink.h"
#include "record/TransferTrace.h"

#include "files/UpdateFiles.h"
#include "os/HistoryFile.h"

#include <atomic>
#include <utility>

namespace
{
const char* modelNameOf (int model)
{
    static const char* const names[] = { "none", "KVX-R5", "KVX-M2", "KVX-ZETA" };
    // The bound is inclusive because index 0 holds "none", so names needs MODEL_COUNT + 1 entries.
    return model >= 0 && model <= MODEL_COUNT ? names[model] : "none";
}

const char* causeOf (FirmwareTransfer::Failure failure)
{
    switch (failure)
    {
        case FirmwareTransfer::Failure::noAnswer: return "time-out";
        case FirmwareTransfer::Failure::wrongAnswer: return "wrong-answer";
        case FirmwareTransfer::Failure::fileChanged: return "file-changed";
        case FirmwareTransfer::Failure::stopped: return "stopped";
        case FirmwareTransfer::Failure::outOfMemory: return "out-of-memory";
        case FirmwareTransfer::Failure::none: break;
    }

    return "";
}

// Unique among the attempts of every program: the process, the time and a count.
std::string newAttemptId()
{
    // The count separates ids made within the same microsecond; process 412 starts each id with
    // 412- and ends its first with -0.
    static std::atomic<unsigned> attemptsOfProcess { 0 };
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::to_string (currentProcessId()) + "-" + std::to_string (std::chrono::duration_cast<std::chrono::microseconds> (now).count())
        + "-" + std::to_string (attemptsOfProcess++);
}
} // namespace

UpdateAttempt::UpdateAttempt (juce::File historyFile, std::string program, std::string programVersion)
    : history (std::move (historyFile))
{
    entry.program = std::move (program);
    entry.programVersion = std::move (programVersion);
}

void UpdateAttempt::recordTo (TransferTrace* traceToUse)
{
    trace = traceToUse;
}

void UpdateAttempt::begin (int model, const std::string& devicePath, const ControllerIdentity& identity, int versionBefore,
                           const UpdateFileFacts (&files)[2])
{
    begun = true;
    startedAt = std::chrono::steady_clock::now();
    entry.timeUtc = nowUtcIso8601();
    entry.model = modelNameOf (model);
    entry.path = devicePath;
    entry.port = identity.port;
    entry.serial = identity.serial;
    entry.versionBefore = versionBefore;
    const auto* modelFiles = filesForModel (model);

    for (int fileIndex = 0; fileIndex < 2; ++fileIndex)
    {
        auto& file = entry.files[fileIndex];
        file.name = modelFiles != nullptr ? modelFiles->fileName[fileIndex] : "";
        file.tag = modelFiles != nullptr ? modelFiles->tag[fileIndex] : "";
        file.version = files[fileIndex].version;
        file.records = files[fileIndex].recordCount;
        file.checksum = files[fileIndex].checksum;
    }

    if (trace != nullptr)
        trace->begin (entry);
}

bool UpdateAttempt::transferStarting()
{
    // A filled attempt id marks an earlier call, so a second one appends nothing and returns
    // false.
    if (! begun || written || ! entry.attempt.empty())
        return false;

    entry.attempt = newAttemptId();
    entry.processId = currentProcessId();
    entry.processStart = currentProcessStart();
    // A copy, so that the provisional outcome stays out of entry; both lines share the attempt id.
    auto inProgress = entry;
    inProgress.outcome = HISTORY_IN_PROGRESS;
    inProgress.cause.clear();
    // Nothing is reached yet, and no duration known.
    inProgress.reachedRecord = -1;
    inProgress.durationSeconds = -1;
    return history.append (inProgress);
}

void UpdateAttempt::transferEnded (const TransferLink& link, bool interrupted)
{
    // Kept apart because it returns early for several outcomes, while the flush below must follow
    // every one.
    noteTransferEnd (link, interrupted);

    // Every line of the transfer is in the file before anything else happens,
    // whatever its outcome.
    if (trace != nullptr)
        trace->flush();
}

void UpdateAttempt::noteTransferEnd (const TransferLink& link, bool interrupted)
{
    entry.durationSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - startedAt).count();
    // Null until the transfer's thread has ended; the reached file and record then keep their
    // values, and the failure counts as stopped.
    const auto* transfer = link.transferDone();

    if (transfer != nullptr)
    {
        entry.reachedFile = transfer->reachedFile();
        entry.reachedRecord = transfer->reachedRecord();
    }

    // Tested first, so that a stop arriving after the last step does not turn a completed update
    // into an interrupted one.
    if (link.succeeded())
    {
        entry.outcome = "done";
        entry.cause.clear();
        return;
    }

    const auto failure = transfer != nullptr ? transfer->failure() : FirmwareTransfer::Failure::stopped;

    if (interrupted || failure == FirmwareTransfer::Failure::stopped)
    {
        entry.outcome = "interrupted";
        entry.cause = "stopped";
        return;
    }

    entry.outcome = "failed";

    // A controller that left (or another that arrived) shows as the zeroed answer.
    if (link.controllerChangedDuringTransfer())
    {
        entry.cause = "removed";
        return;
    }

    // Reached only without a device change, so the zeroed answer of a removal is not stored as a
    // wrong-answer code.
    entry.cause = causeOf (failure);

    if (failure == FirmwareTransfer::Failure::wrongAnswer && transfer != nullptr)
        entry.answerCode = transfer->failingAnswerCode();
}

void UpdateAttempt::refused (const std::string& cause)
{
    entry.durationSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - startedAt).count();
    entry.outcome = "failed";
    entry.cause = cause;
}

void UpdateAttempt::readBack (int versionAfter, int filesVersion)
{
    entry.versionAfter = versionAfter;

    // Files at 105 and a controller back with 104 give "failed" although the transfer was "done";
    // either way transferSucceeded is false from here on.
    if (versionAfter == filesVersion)
    {
        entry.outcome = "verified";
        entry.cause.clear();
    }
    else
    {
        entry.outcome = "failed";
        entry.cause = "other-version";
    }
}

void UpdateAttempt::notReadBack (const std::string& cause)
{
    // -1 stands for no version read; the outcome stays as the transfer left it.
    entry.versionAfter = -1;
    entry.cause = cause;
}

bool UpdateAttempt::write()
{
    if (! begun || written)
        return true;

    // Set before the append, so the entry goes out at most once whatever the append returns.
    written = true;

    if (trace != nullptr)
        trace->end (entry);

    return history.append (entry);
}
