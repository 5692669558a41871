#pragma once

#include <string>
#include <vector>

// kvx-update's command line, parsed. A command line that cannot be parsed
// gives Command::invalid with a message naming what is wrong.
struct CommandLine
{
    enum class Command
    {
        invalid,
        help,
        version,
        list,
        check,
        update,
        history
    };

    Command command = Command::invalid;
    std::string folder; // check, update: the folder of the update files
    int hidNo = -1;     // update --device; -1: not given (the last one given)
    std::string port;   // update --port: the controller plugged there (see list); empty: not given
    // update --all: every controller of the files' model at once, or those
    // of the HID numbers given with --device (in the order given, once each).
    bool all = false;
    std::vector<int> hidNos;
    // update --restart-timeout: how long to wait for the controller to come
    // back after the update and read its version; 0: do not wait.
    int restartTimeoutSeconds = 30;
    int last = 0;           // history --last; 0: every entry
    std::string recordFile; // update --record: where the session's trace goes; empty: none
    bool json = false;
    std::string error; // for Command::invalid

    static CommandLine parse (const std::vector<std::string>& arguments);

private:
    static CommandLine parseCommand (const std::vector<std::string>& arguments);
};

// The text of --help, with the exit codes.
const char* usageText();
