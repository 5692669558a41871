#pragma once

#include "TransferProtocol.h"

#include <array>
#include <cstdint>
#include <vector>

using TransferResponse = std::array<uint8_t, TRANSFER_RESPONSE_SIZE>;

// Everything the firmware transfer needs from its surroundings. The main
// component implements it over the device bridge, its response event and its
// screens; tests implement it over a simulated controller.
// All operations are called on the transfer's thread.
class TransferPort
{
public:
    virtual ~TransferPort() = default;

    // Writes one command (TRANSFER_COMMAND_SIZE bytes); the transfer does not
    // look at the result, a lost command shows as a missing answer. After a
    // device change or a quit nothing is written (false), and the wait that
    // follows gets the zeroed response.
    virtual bool sendCommand (const uint8_t* command, int length) = 0;

    // Waits for the next answer, at most limitMs milliseconds, or without limit
    // for TRANSFER_WAIT_FOREVER. True with the answer's bytes in response; false
    // on time-out. Only input that arrived after the last command was written
    // counts as its answer. A device that leaves or arrives during the
    // transfer, or a quit, wakes the wait with a zeroed response, and every
    // wait after it.
    virtual bool waitForResponse (int limitMs, TransferResponse& response) = 0;

    // The fraction of the transfer done, 0 to 1.
    virtual void setProgress (double fraction) = 0;

    // Asks the message thread to show a screen (SCREEN_UPDATING, _DONE, _FAILED).
    virtual void requestScreen (int screen) = 0;

    // Reads the model's update file of this index (0 MAIN, 1 USB) whole; false
    // when it cannot be read (missing, not a regular file, too long, unreadable).
    virtual bool readUpdateFile (int fileIndex, std::vector<uint8_t>& contents) = 0;
};
