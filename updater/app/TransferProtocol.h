#pragma once

#include <cstdint>

// The report protocol between the updater and a controller: 32-byte commands,
// each answered by one input report. Multi-byte numbers are little-endian.

constexpr int TRANSFER_COMMAND_SIZE = 32;
constexpr int TRANSFER_RESPONSE_SIZE = 256;        // the most input data the bridge keeps

// Commands (byte 0).
constexpr uint8_t CMD_FILE_START = 0xF0;    // 1: file number, 2-3: record count
constexpr uint8_t CMD_FILE_RECORD = 0xF1;   // 1: file number, 2-3: position in group (from 1),
                                            // 4-29: record, 30-31: CRC-16 of 4-29

// Answers (byte 0).
constexpr uint8_t ACK_FILE_START = 0xF8;    // 2-3: group size
constexpr uint8_t ACK_RECORD = 0xF9;        // 2-3: position received
constexpr uint8_t ACK_GROUP = 0xFB;         // last record of a group
constexpr uint8_t ACK_FILE_END = 0xFC;      // last record of the file

constexpr int CMD_FILE_NUMBER_OFFSET = 1;
constexpr int CMD_COUNT_OFFSET = 2;
constexpr int CMD_POSITION_OFFSET = 2;
constexpr int CMD_RECORD_OFFSET = 4;
constexpr int CMD_CRC_OFFSET = 30;
constexpr int ACK_VALUE_OFFSET = 2;         // group size or echoed position

// File numbers in the commands; the file index (0 MAIN, 1 USB) plus 1.
constexpr int FILE_NUMBER_MAIN = 1;
constexpr int FILE_NUMBER_USB = 2;

// Waits for an answer, in milliseconds.
constexpr int TRANSFER_WAIT_FOREVER = -1;
constexpr int FILE_START_TIMEOUT_MS = 10000;
constexpr int RECORD_TIMEOUT_MS = 2000;     // records answered with ACK_RECORD

// A controller that keeps echoing a wrong position would otherwise be sent the
// same record for ever; after this many repeats of one record the transfer fails.
constexpr int MAX_RECORD_RESENDS = 64;
