// The client side of the control socket, used by the kvx-sim tool.
#pragma once

#include <string>

namespace kvxsim
{

// How long the tool waits for a reply; writing images may take a moment.
constexpr int CONTROL_REPLY_TIMEOUT_MS = 30000;
constexpr size_t MAX_REPLY_BYTES = 1 << 20;

// Sends one command line (without line end) and reads the whole reply. False
// with a reason in error when the server cannot be reached, is not run by
// this user, or does not answer in time.
bool sendControlCommand (const std::string& socketPath, const std::string& line, std::string& reply,
                         std::string& error, int timeoutMs = CONTROL_REPLY_TIMEOUT_MS);

// Splits a reply: true for one ending in "OK\n", with the lines before it in
// output; false with the reason of "ERROR <reason>\n" (or a note that the
// reply is malformed) in error.
bool readControlReply (const std::string& reply, std::string& output, std::string& error);

} // namespace kvxsim
