#pragma once

// What kvx-update's exit status says; scripts rely on these numbers, so a
// value is never reused for another meaning.
enum ExitCode : int
{
    EXIT_DONE = 0,
    EXIT_USAGE = 2,                      // the command line is wrong
    EXIT_NO_CONTROLLER = 3,              // no controller of the model (or not the one --device names)
    EXIT_SEVERAL_CONTROLLERS = 4,        // more than one, and --device picks none
    EXIT_NO_UPDATE_FILE = 5,             // no model's update files are usable
    EXIT_NO_ACCESS = 6,                  // the controller is there but cannot be opened
    EXIT_HISTORY_UNREADABLE = 7,         // the history file is there but cannot be read, or has no place
    EXIT_FAILED_NO_ANSWER = 10,          // the transfer failed: the controller did not answer in time
    EXIT_FAILED_WRONG_ANSWER = 11,       // ... it answered something else than the protocol expects
    EXIT_FAILED_CONTROLLER_REMOVED = 12, // ... it left (or another arrived) during the transfer
    EXIT_FAILED_FILE_CHANGED = 13,       // ... an update file changed after it was checked
    EXIT_INTERRUPTED = 14,               // ... the transfer was interrupted (SIGINT, SIGTERM)
    EXIT_OTHER_VERSION = 15,             // the controller restarted with another version than the files'
    EXIT_NOT_BACK = 16,                  // it did not come back after the update, or cannot be told apart
    EXIT_SOME_FAILED = 17,               // --all: some controllers failed, others not, or not alike
    EXIT_CONTROLLER_BUSY = 18,           // another updater is sending to the controller; nothing was sent
    EXIT_FAILED_OUT_OF_MEMORY = 19,      // ... there was no memory for an update file's records
    EXIT_RECORD_UNWRITABLE = 20          // the trace --record names cannot be written; nothing was sent
};

// The short name of an exit code for JSON output ("done", "no-controller" ...).
const char* exitCodeName (int code);
