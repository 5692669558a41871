// The reports of the firmware transfer: 32-byte commands from the updater,
// each answered by one input report of the controller. Byte positions count
// the data bytes (after the report id); multi-byte numbers are little-endian.
#pragma once

#include <cstdint>

constexpr int TRANSFER_COMMAND_SIZE = 32;

// Commands (byte 0).
constexpr uint8_t CMD_FILE_START = 0xF0;  // 1: file number, 2-3: record count
constexpr uint8_t CMD_FILE_RECORD = 0xF1; // 1: file number, 2-3: position in group (from 1),
                                          // 4-29: record, 30-31: CRC-16 of 4-29

constexpr int CMD_FILE_NUMBER_OFFSET = 1;
constexpr int CMD_COUNT_OFFSET = 2;
constexpr int CMD_POSITION_OFFSET = 2;
constexpr int CMD_RECORD_OFFSET = 4;
constexpr int CMD_CRC_OFFSET = 30;

// Answers (byte 0).
constexpr uint8_t ACK_FILE_START = 0xF8; // 2-3: group size
constexpr uint8_t ACK_RECORD = 0xF9;     // 2-3: position received
constexpr uint8_t ACK_GROUP = 0xFB;      // last record of a group
constexpr uint8_t ACK_FILE_END = 0xFC;   // last record of the file

// The updater reads only the code and, for ACK_FILE_START and ACK_RECORD, the
// value; the file number and the sequence byte are for people reading traces.
// The sequence byte counts answers, so that two consecutive answers never carry
// identical data (the host drops repeats).
constexpr int ACK_CODE_OFFSET = 0;
constexpr int ACK_FILE_NUMBER_OFFSET = 1;
constexpr int ACK_VALUE_OFFSET = 2; // group size or echoed position
constexpr int ACK_SEQUENCE_OFFSET = 4;

// File numbers in the commands; the file index (0 MAIN, 1 USB) plus 1.
constexpr int FILE_NUMBER_MAIN = 1;
constexpr int FILE_NUMBER_USB = 2;
