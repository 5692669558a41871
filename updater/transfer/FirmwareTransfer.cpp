#include "FirmwareTransfer.h"

#include "ScreenCodes.h"
#include "files/Crc16.h"
#include "files/UpdateFileFormat.h"

#include <algorithm>
#include <new>
#include <utility>

namespace
{
constexpr uint8_t RECORD_PADDING = 0xFF;

int readLittleEndian16 (const TransferResponse& response, int offset)
{
    return response[static_cast<size_t> (offset)] + 256 * response[static_cast<size_t> (offset + 1)];
}

void writeLittleEndian16 (uint8_t* bytes, int value)
{
    bytes[0] = static_cast<uint8_t> (value & 0xFF);
    bytes[1] = static_cast<uint8_t> ((value >> 8) & 0xFF);
}
} // namespace

FirmwareTransfer::FirmwareTransfer (TransferPort& transferPort, const ProbedFile& mainFile, const ProbedFile& usbFile)
    : port (transferPort),
      probed { mainFile, usbFile },
      recordCount { mainFile.facts.recordCount, usbFile.facts.recordCount },
      allocateRecords ([] (std::vector<uint8_t>& buffer, size_t bytes, uint8_t padding) { buffer.assign (bytes, padding); })
{
}

void FirmwareTransfer::setRecordBufferAllocator (RecordBufferAllocator allocator)
{
    if (allocator)
        allocateRecords = std::move (allocator);
}

void FirmwareTransfer::cancel()
{
    cancelled = true;
}

bool FirmwareTransfer::run()
{
    port.requestScreen (SCREEN_UPDATING);
    port.setProgress (0.0);
    acknowledged[0] = acknowledged[1] = 0;
    acknowledgedTotal = 0;
    fileNow = 0;
    failedBy = Failure::none;
    failingCode = 0;
    reached = {};

    // Counts and positions travel in 16 bits; the probe never lets a larger
    // file through, but a wrapped count would make the controller expect
    // another file than the one sent.
    bool success = true;

    for (const int count : recordCount)
        success = success && count >= 0 && count <= UPD_MAX_RECORDS;

    if (! success)
        fail (Failure::fileChanged);

    // Both files are checked before the first command, so that a USB file that
    // changed cannot leave the controller with a new MAIN image alone.
    for (int fileIndex = 0; fileIndex < 2 && success; ++fileIndex)
        success = readCheckedRecords (fileIndex);

    for (int fileIndex = 0; fileIndex < 2 && success; ++fileIndex)
        success = sendFile (fileIndex);

    records[0].clear();
    records[1].clear();

    port.requestScreen (success ? SCREEN_DONE : SCREEN_FAILED);
    return success;
}

bool FirmwareTransfer::sendFile (int fileIndex)
{
    const int count = recordCount[fileIndex];

    if (count == 0)
        return true;

    reached = { fileIndex, 0 };
    fileNow = fileIndex;

    if (cancelled)
        return fail (Failure::stopped);

    const int fileNumber = fileIndex + 1;

    uint8_t command[TRANSFER_COMMAND_SIZE] = {};
    command[0] = CMD_FILE_START;
    command[CMD_FILE_NUMBER_OFFSET] = static_cast<uint8_t> (fileNumber);
    writeLittleEndian16 (command + CMD_COUNT_OFFSET, count);
    port.sendCommand (command, TRANSFER_COMMAND_SIZE);

    TransferResponse response {};

    if (! awaitResponse (FILE_START_TIMEOUT_MS, response) || ! expectAnswer (response, ACK_FILE_START))
        return false;

    const int groupSize = readLittleEndian16 (response, ACK_VALUE_OFFSET);

    // A controller that announces groups of no records cannot be served.
    if (groupSize == 0)
        return fail (Failure::wrongAnswer, response[0]);

    for (int group = 0; group * groupSize < count; ++group)
    {
        for (int position = 1; position <= groupSize; ++position)
        {
            const int recordIndex = group * groupSize + position - 1;

            if (recordIndex >= count)
                break;

            const bool lastOfFile = recordIndex == count - 1;
            const bool lastOfGroup = position == groupSize;
            const int limitMs = (lastOfFile || lastOfGroup) ? TRANSFER_WAIT_FOREVER : RECORD_TIMEOUT_MS;
            const uint8_t* record = records[fileIndex].data() + static_cast<size_t> (recordIndex) * UPD_RECORD_SIZE;

            reached = { fileIndex, recordIndex };

            for (int resends = 0;; ++resends)
            {
                if (resends > MAX_RECORD_RESENDS)
                    return fail (Failure::wrongAnswer, response[0]);

                updateProgress (fileIndex);

                if (! sendRecord (fileIndex, position, record) || ! awaitResponse (limitMs, response))
                    return false;

                // The file's last record ends the file even when it also ends a group.
                if (lastOfFile)
                {
                    if (! expectAnswer (response, ACK_FILE_END))
                        return false;

                    acknowledge (fileIndex);
                    return true;
                }

                if (lastOfGroup)
                {
                    if (! expectAnswer (response, ACK_GROUP))
                        return false;

                    acknowledge (fileIndex);
                    break;
                }

                if (! expectAnswer (response, ACK_RECORD))
                    return false;

                // A wrong echo means the controller did not take the record: send it again.
                if (readLittleEndian16 (response, ACK_VALUE_OFFSET) == position)
                {
                    acknowledge (fileIndex);
                    break;
                }
            }
        }
    }

    return true;
}

bool FirmwareTransfer::readCheckedRecords (int fileIndex)
{
    const int count = recordCount[fileIndex];

    if (count == 0)
        return true;

    std::vector<uint8_t> contents;
    reached = { fileIndex, 0 };

    if (! port.readUpdateFile (fileIndex, contents))
        return fail (Failure::fileChanged);

    // Shrunk, grown, another version or tag, another checksum or damaged:
    // sending it would write a firmware that nobody checked.
    if (inspectUpdateData (contents.data(), contents.size(), probed[fileIndex].tag) != probed[fileIndex].facts)
        return fail (Failure::fileChanged);

    auto& fileRecords = records[fileIndex];
    const auto recordBytes = contents.size() - UPD_MIN_FILE_SIZE;
    const auto bufferBytes = static_cast<size_t> (count) * UPD_RECORD_SIZE;

    try
    {
        // A short last record goes out padded with 0xFF.
        allocateRecords (fileRecords, bufferBytes, RECORD_PADDING);
    }
    catch (const std::bad_alloc&)
    {
        return fail (Failure::outOfMemory);
    }

    // The records are sent from this buffer by index.
    if (fileRecords.size() != bufferBytes)
        return fail (Failure::outOfMemory);

    // The facts agree, so the records fill the buffer but for the padding.
    std::copy_n (contents.begin() + UPD_HEADER_SIZE, std::min (recordBytes, fileRecords.size()), fileRecords.begin());
    return true;
}

bool FirmwareTransfer::sendRecord (int fileIndex, int position, const uint8_t* record)
{
    if (cancelled)
        return fail (Failure::stopped);

    uint8_t command[TRANSFER_COMMAND_SIZE] = {};
    command[0] = CMD_FILE_RECORD;
    command[CMD_FILE_NUMBER_OFFSET] = static_cast<uint8_t> (fileIndex + 1);
    writeLittleEndian16 (command + CMD_POSITION_OFFSET, position);
    std::copy (record, record + UPD_RECORD_SIZE, command + CMD_RECORD_OFFSET);
    writeLittleEndian16 (command + CMD_CRC_OFFSET, crc16 (record, UPD_RECORD_SIZE));
    port.sendCommand (command, TRANSFER_COMMAND_SIZE);
    return true;
}

bool FirmwareTransfer::awaitResponse (int limitMs, TransferResponse& response)
{
    if (cancelled)
        return fail (Failure::stopped);

    if (! port.waitForResponse (limitMs, response))
        return fail (cancelled ? Failure::stopped : Failure::noAnswer);

    return cancelled ? fail (Failure::stopped) : true;
}

bool FirmwareTransfer::expectAnswer (const TransferResponse& response, uint8_t expected)
{
    return response[0] == expected || fail (Failure::wrongAnswer, response[0]);
}

bool FirmwareTransfer::fail (Failure cause, int answerCode)
{
    // The first cause is the one that ended the transfer.
    if (failedBy == Failure::none)
    {
        failedBy = cause;
        failingCode = answerCode;
    }

    return false;
}

void FirmwareTransfer::acknowledge (int fileIndex)
{
    ++acknowledged[fileIndex];
    ++acknowledgedTotal;
}

void FirmwareTransfer::updateProgress (int fileIndex)
{
    const int total = recordCount[0] + recordCount[1];

    if (total <= 0)
        return;

    // While the USB file goes out the file index adds one, so the MAIN file's
    // last acknowledgement shows as a step of its own.
    port.setProgress (static_cast<double> (acknowledged[0] + acknowledged[1] + fileIndex) / total);
}
