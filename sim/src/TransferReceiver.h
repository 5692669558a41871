// The controller's firmware receiver: checks each command and builds the
// answer. No threads and no timing; ControllerPeer feeds it in order.
#pragma once

#include "ControllerProtocol.h"
#include "FaultPlan.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kvxsim
{

struct ReceiverReply
{
    bool hasAnswer = false;
    std::array<uint8_t, REPORT_BYTES> report {}; // report id first
    bool updateComplete = false;                 // the USB file has just ended
};

class TransferReceiver final
{
public:
    // groupSize 0 makes the device announce groups of 0 and end no group.
    // Without countAnswers the sequence byte stays 0, so the same answer
    // twice in a row is the same report twice.
    TransferReceiver (uint16_t groupSize, bool countAnswers);

    // command: the 32 data bytes of one output report.
    ReceiverReply receive (const uint8_t* command, const FaultDecision& faults, bool announceGroupSizeZero);

    // The group size the next file start announces and its records are counted in.
    void setGroupSize (uint16_t size) { groupSize = size; }

    // Records accepted for file 1 (MAIN) or 2 (USB), 26 bytes each, in order.
    std::vector<uint8_t> image (int fileNumber) const;

    // idle before the first file start, receiving until the USB file ends, then done.
    std::string state() const;

private:
    enum class Phase
    {
        idle,
        receiving,
        done
    };

    ReceiverReply startFile (const uint8_t* command, bool announceGroupSizeZero);
    ReceiverReply takeRecord (const uint8_t* command, const FaultDecision& faults);
    ReceiverReply answer (uint8_t code, int fileNumber, uint16_t value);

    uint16_t groupSize;
    Phase phase = Phase::idle;
    int currentFile = 0; // 0 while no file is open
    uint32_t recordCount = 0;
    uint32_t recordsAccepted = 0;
    uint32_t expectedPosition = 1;
    const bool countAnswers;
    uint8_t answerSequence = 0;
    std::array<std::vector<uint8_t>, 2> images;
};

} // namespace kvxsim
