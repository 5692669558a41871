#include "TransferReceiver.h"

namespace kvxsim
{

namespace
{
uint16_t readLittleEndian16 (const uint8_t* bytes)
{
    return static_cast<uint16_t> (bytes[0] | (bytes[1] << 8));
}

bool isFileNumber (int fileNumber)
{
    return fileNumber == FILE_NUMBER_MAIN || fileNumber == FILE_NUMBER_USB;
}
} // namespace

TransferReceiver::TransferReceiver (uint16_t groupSizeToUse, bool countAnswersToUse)
    : groupSize (groupSizeToUse), countAnswers (countAnswersToUse)
{
}

ReceiverReply TransferReceiver::receive (const uint8_t* command, const FaultDecision& faults,
                                         bool announceGroupSizeZero)
{
    ReceiverReply reply;

    // Unknown commands are ignored, as the firmware ignores any report it does not know.
    if (command[0] == CMD_FILE_START)
        reply = startFile (command, announceGroupSizeZero);
    else if (command[0] == CMD_FILE_RECORD)
        reply = takeRecord (command, faults);

    if (reply.hasAnswer && faults.wrongCode)
        reply.report[REPORT_ID_BYTES + ACK_CODE_OFFSET] = ANSWER_UNKNOWN_CODE;

    return reply;
}

ReceiverReply TransferReceiver::startFile (const uint8_t* command, bool announceGroupSizeZero)
{
    const int fileNumber = command[CMD_FILE_NUMBER_OFFSET];
    const uint16_t count = readLittleEndian16 (command + CMD_COUNT_OFFSET);

    // A start the firmware cannot act on gets no answer; the host times out.
    if (! isFileNumber (fileNumber) || count == 0)
        return {};

    // A new start replaces whatever the file received before, finished or not.
    currentFile = fileNumber;
    recordCount = count;
    recordsAccepted = 0;
    expectedPosition = 1;
    images[static_cast<size_t> (fileNumber - 1)].clear();
    phase = Phase::receiving;

    return answer (ACK_FILE_START, fileNumber, announceGroupSizeZero ? 0 : groupSize);
}

ReceiverReply TransferReceiver::takeRecord (const uint8_t* command, const FaultDecision& faults)
{
    // A record outside an announced file has nowhere to go.
    if (currentFile == 0)
        return {};

    const int fileNumber = command[CMD_FILE_NUMBER_OFFSET];
    const uint16_t position = readLittleEndian16 (command + CMD_POSITION_OFFSET);
    const uint8_t* record = command + CMD_RECORD_OFFSET;
    const uint16_t sentCrc = readLittleEndian16 (command + CMD_CRC_OFFSET);

    if (faults.wrongPosition)
        return answer (ACK_RECORD, currentFile, static_cast<uint16_t> (position + 1));

    // A damaged record or one for another file is refused with a position
    // that no record has, so the host sends it again.
    if (fileNumber != currentFile || crc16Xmodem (record, UPD_RECORD_SIZE) != sentCrc)
        return answer (ACK_RECORD, currentFile, REJECTED_POSITION);

    // A record out of its place is refused with the position the firmware
    // waits for; the host sends again what it sent.
    if (position != expectedPosition)
        return answer (ACK_RECORD, currentFile, static_cast<uint16_t> (expectedPosition));

    auto& image = images[static_cast<size_t> (currentFile - 1)];
    image.insert (image.end(), record, record + UPD_RECORD_SIZE);
    ++recordsAccepted;

    if (recordsAccepted == recordCount)
    {
        ReceiverReply reply = answer (ACK_FILE_END, currentFile, position);

        if (currentFile == FILE_NUMBER_USB)
        {
            phase = Phase::done;
            reply.updateComplete = true;
        }

        currentFile = 0;
        return reply;
    }

    if (groupSize != 0 && position == groupSize)
    {
        expectedPosition = 1;
        return answer (ACK_GROUP, currentFile, position);
    }

    ++expectedPosition;
    return answer (ACK_RECORD, currentFile, position);
}

ReceiverReply TransferReceiver::answer (uint8_t code, int fileNumber, uint16_t value)
{
    ReceiverReply reply;
    reply.hasAnswer = true;
    auto* data = reply.report.data() + REPORT_ID_BYTES;
    reply.report[0] = CONTROLLER_REPORT_ID;
    data[ACK_CODE_OFFSET] = code;
    data[ACK_FILE_NUMBER_OFFSET] = static_cast<uint8_t> (fileNumber);
    data[ACK_VALUE_OFFSET] = static_cast<uint8_t> (value & 0xFF);
    data[ACK_VALUE_OFFSET + 1] = static_cast<uint8_t> (value >> 8);
    data[ACK_SEQUENCE_OFFSET] = countAnswers ? ++answerSequence : 0;
    return reply;
}

std::vector<uint8_t> TransferReceiver::image (int fileNumber) const
{
    if (! isFileNumber (fileNumber))
        return {};

    return images[static_cast<size_t> (fileNumber - 1)];
}

std::string TransferReceiver::state() const
{
    switch (phase)
    {
        case Phase::idle: return "idle";
        case Phase::receiving: return "receiving";
        case Phase::done: return "done";
    }

    return "idle";
}

} // namespace kvxsim
