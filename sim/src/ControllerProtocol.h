// The controller's side of the firmware transfer: byte positions and codes of
// the 32-byte commands it receives and of the input reports it answers with.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvxsim
{

// Report framing on the bus: report id 0, then the 32 data bytes.
constexpr size_t REPORT_ID_BYTES = 1;
constexpr size_t REPORT_DATA_BYTES = 32;
constexpr size_t REPORT_BYTES = REPORT_ID_BYTES + REPORT_DATA_BYTES;
constexpr uint8_t CONTROLLER_REPORT_ID = 0;

// Commands (data byte 0).
constexpr uint8_t CMD_FILE_START = 0xF0;
constexpr uint8_t CMD_FILE_RECORD = 0xF1;

// Answers (data byte 0).
constexpr uint8_t ACK_FILE_START = 0xF8;
constexpr uint8_t ACK_RECORD = 0xF9;
constexpr uint8_t ACK_GROUP = 0xFB;
constexpr uint8_t ACK_FILE_END = 0xFC;
// What the wrong_code misbehaviour puts in place of the right answer: a code
// that answers nothing.
constexpr uint8_t ANSWER_UNKNOWN_CODE = 0xFE;

// Data byte positions of the commands.
constexpr size_t CMD_FILE_NUMBER_OFFSET = 1;
constexpr size_t CMD_COUNT_OFFSET = 2;
constexpr size_t CMD_POSITION_OFFSET = 2;
constexpr size_t CMD_RECORD_OFFSET = 4;
constexpr size_t CMD_CRC_OFFSET = 30;

// Data byte positions of the answers. The host reads only the code and, for
// ACK_FILE_START and ACK_RECORD, the value; the file number and the sequence
// byte are for people reading traces. The sequence byte counts answers, so two
// consecutive answers never carry identical data (the host drops repeats),
// unless the device was told not to count (option sequence=0).
constexpr size_t ANSWER_CODE_OFFSET = 0;
constexpr size_t ANSWER_FILE_NUMBER_OFFSET = 1;
constexpr size_t ANSWER_VALUE_OFFSET = 2;
constexpr size_t ANSWER_SEQUENCE_OFFSET = 4;

constexpr size_t RECORD_BYTES = 26;
constexpr int FILE_NUMBER_MAIN = 1;
constexpr int FILE_NUMBER_USB = 2;

// The position echoed in ACK_RECORD for a record whose CRC is wrong. Positions
// count from 1, so the host never takes it for an acknowledgement and sends
// the record again.
constexpr uint16_t REJECTED_POSITION = 0;

constexpr uint16_t DEFAULT_GROUP_SIZE = 16;
constexpr uint16_t DEFAULT_REVISION = 0x0100;

uint16_t crc16Xmodem (const uint8_t* data, size_t count);

} // namespace kvxsim
