// The text commands of the control socket, apart from the socket: one line
// in, one reply out, every reply ending with "OK\n" or "ERROR <reason>\n".
#pragma once

#include "SimPeer.h"

#include <string>

namespace kvxsim
{

// The longest command line the server takes: room for a directory path of
// PATH_MAX bytes behind "image <id> ".
constexpr size_t MAX_COMMAND_BYTES = 4200;

// line: one command without its line end.
std::string runControlCommand (SimBusControl& bus, const std::string& line);

} // namespace kvxsim
