// The controller's side of the firmware transfer: how the reports of
// protocol/TransferReports.h travel on the bus, and the controller's own
// choices and misbehaviour.
#pragma once

#include "protocol/Crc16Xmodem.h"
#include "protocol/TransferReports.h"
#include "protocol/UpdateFileLayout.h"

#include <cstddef>
#include <cstdint>

namespace kvxsim
{

// Report framing on the bus: report id 0, then the 32 data bytes.
constexpr size_t REPORT_ID_BYTES = 1;
constexpr size_t REPORT_DATA_BYTES = TRANSFER_COMMAND_SIZE;
constexpr size_t REPORT_BYTES = REPORT_ID_BYTES + REPORT_DATA_BYTES;
constexpr uint8_t CONTROLLER_REPORT_ID = 0;

// What the wrong_code misbehaviour puts in place of the right answer: a code
// that answers nothing.
constexpr uint8_t ANSWER_UNKNOWN_CODE = 0xFE;

// The position echoed in ACK_RECORD for a record whose CRC is wrong. Positions
// count from 1, so the host never takes it for an acknowledgement and sends
// the record again.
constexpr uint16_t REJECTED_POSITION = 0;

constexpr uint16_t DEFAULT_GROUP_SIZE = 16;
constexpr uint16_t DEFAULT_REVISION = 0x0100;

} // namespace kvxsim
