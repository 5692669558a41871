/*
 * Maps how transfers ended to exit codes: for one transfer the checks run in order of precedence
 * and the first that applies decides; for a group the codes are compared with each other.
 */
#include "TransferExitCode.h"

#include "ExitCodes.h"

int exitCodeForTransfer (bool succeeded, FirmwareTransfer::Failure failure, bool controllerChanged, bool interrupted)
{
    // Asked first, so an interrupt or a controller change does not turn a completed transfer into
    // a failure.
    if (succeeded)
        return EXIT_DONE;

    if (interrupted)
        return EXIT_INTERRUPTED;

    if (controllerChanged)
        return EXIT_FAILED_CONTROLLER_REMOVED;

    switch (failure)
    {
        case FirmwareTransfer::Failure::noAnswer: return EXIT_FAILED_NO_ANSWER;
        case FirmwareTransfer::Failure::wrongAnswer: return EXIT_FAILED_WRONG_ANSWER;
        case FirmwareTransfer::Failure::fileChanged: return EXIT_FAILED_FILE_CHANGED;
        case FirmwareTransfer::Failure::outOfMemory: return EXIT_FAILED_OUT_OF_MEMORY;
        case FirmwareTransfer::Failure::stopped:
        case FirmwareTransfer::Failure::none: break;
    }

    // Stopped from outside, or failed without saying why.
    return EXIT_INTERRUPTED;
}

int exitCodeForAll (const std::vector<int>& exitCodes)
{
    if (exitCodes.empty())
        return EXIT_NO_CONTROLLER;

    for (const int code : exitCodes)
        if (code != exitCodes.front())
            return EXIT_SOME_FAILED;

    return exitCodes.front();
}
