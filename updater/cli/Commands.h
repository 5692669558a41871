#pragma once

#include "CommandLine.h"
#include "ConsoleStreams.h"

#include <functional>
#include <string>
#include <vector>

class JsonLine;

// kvx-update as a whole: parses the arguments, runs the command and returns
// the exit code (ExitCodes.h). Never throws.
int runKvxUpdate (const std::vector<std::string>& arguments, ConsoleStreams& streams);

// The commands; each returns its exit code.
int listCommand (const CommandLine& line, ConsoleStreams& streams);
int checkCommand (const CommandLine& line, ConsoleStreams& streams);
int updateCommand (const CommandLine& line, ConsoleStreams& streams);
// update --all: several controllers at once.
int updateAllCommand (const CommandLine& line, ConsoleStreams& streams);
int historyCommand (const CommandLine& line, ConsoleStreams& streams);

// Every command ends with this: in JSON the result object (with the fields
// resultFields adds after the message), otherwise, for a failure, the message
// on the error stream.
int finishCommand (ConsoleStreams& streams, bool json, const char* command, int exitCode, const std::string& message,
                   const std::function<void (JsonLine&)>& resultFields = {});
