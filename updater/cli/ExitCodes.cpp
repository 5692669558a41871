/*
 * Maps each exit status to the fixed word that finishCommand puts beside the number in the JSON
 * result.
 */
#include "ExitCodes.h"

const char* exitCodeName (int code)
{
    // The switch is on a plain int, so a compiler that checks enum switches won't report a missing
    // case: a new ExitCode needs its line added here by hand.
    switch (code)
    {
        case EXIT_DONE: return "done";
        case EXIT_USAGE: return "usage";
        case EXIT_NO_CONTROLLER: return "no-controller";
        case EXIT_SEVERAL_CONTROLLERS: return "several-controllers";
        case EXIT_NO_UPDATE_FILE: return "no-update-file";
        case EXIT_NO_ACCESS: return "no-access";
        case EXIT_HISTORY_UNREADABLE: return "history-unreadable";
        case EXIT_FAILED_NO_ANSWER: return "time-out";
        case EXIT_FAILED_WRONG_ANSWER: return "wrong-answer";
        case EXIT_FAILED_CONTROLLER_REMOVED: return "controller-removed";
        case EXIT_FAILED_FILE_CHANGED: return "file-changed";
        case EXIT_INTERRUPTED: return "interrupted";
        case EXIT_OTHER_VERSION: return "other-version";
        case EXIT_NOT_BACK: return "not-back";
        case EXIT_SOME_FAILED: return "some-failed";
        case EXIT_CONTROLLER_BUSY: return "busy";
        case EXIT_FAILED_OUT_OF_MEMORY: return "out-of-memory";
        case EXIT_RECORD_UNWRITABLE: return "record-unwritable";
        // A number outside the enum, such as 1 or 8, still gives a printable word, never null.
        default: return "unknown";
    }
}
