#include "FirmwareTransfer.h"

#include "ScreenCodes.h"
#include "files/Crc16.h"
#include "files/UpdateFileFormat.h"

#include <algorithm>
#include <new>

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

FirmwareTransfer::FirmwareTransfer (TransferPort& transferPort, int recordCountMain, int recordCountUsb)
    : port (transferPort), recordCount { recordCountMain, recordCountUsb }
{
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

    // Counts and positions travel in 16 bits; the probe never lets a larger
    // file through, but a wrapped count would make the controller expect
    // another file than the one sent.
    bool success = true;

    for (const int count : recordCount)
        success = success && count >= 0 && count <= UPD_MAX_RECORDS;

    for (int fileIndex = 0; fileIndex < 2 && success; ++fileIndex)
        success = sendFile (fileIndex);

    port.requestScreen (success ? SCREEN_DONE : SCREEN_FAILED);
    return success;
}

bool FirmwareTransfer::sendFile (int fileIndex)
{
    const int count = recordCount[fileIndex];

    if (count == 0)
        return true;

    if (cancelled)
        return false;

    const int fileNumber = fileIndex + 1;

    uint8_t command[TRANSFER_COMMAND_SIZE] = {};
    command[0] = CMD_FILE_START;
    command[CMD_FILE_NUMBER_OFFSET] = static_cast<uint8_t> (fileNumber);
    writeLittleEndian16 (command + CMD_COUNT_OFFSET, count);
    port.sendCommand (command, TRANSFER_COMMAND_SIZE);

    TransferResponse response {};

    if (! awaitResponse (FILE_START_TIMEOUT_MS, response) || response[0] != ACK_FILE_START)
        return false;

    const int groupSize = readLittleEndian16 (response, ACK_VALUE_OFFSET);

    // A controller that announces groups of no records cannot be served.
    if (groupSize == 0)
        return false;

    std::vector<uint8_t> records;

    if (! readRecords (fileIndex, count, records))
        return false;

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
            const uint8_t* record = records.data() + static_cast<size_t> (recordIndex) * UPD_RECORD_SIZE;

            for (int resends = 0;; ++resends)
            {
                if (resends > MAX_RECORD_RESENDS)
                    return false;

                updateProgress (fileIndex);

                if (! sendRecord (fileIndex, position, record) || ! awaitResponse (limitMs, response))
                    return false;

                // The file's last record ends the file even when it also ends a group.
                if (lastOfFile)
                {
                    if (response[0] != ACK_FILE_END)
                        return false;

                    ++acknowledged[fileIndex];
                    return true;
                }

                if (lastOfGroup)
                {
                    if (response[0] != ACK_GROUP)
                        return false;

                    ++acknowledged[fileIndex];
                    break;
                }

                if (response[0] != ACK_RECORD)
                    return false;

                // A wrong echo means the controller did not take the record: send it again.
                if (readLittleEndian16 (response, ACK_VALUE_OFFSET) == position)
                {
                    ++acknowledged[fileIndex];
                    break;
                }
            }
        }
    }

    return true;
}

bool FirmwareTransfer::readRecords (int fileIndex, int count, std::vector<uint8_t>& records)
{
    auto stream = port.openUpdateFile (fileIndex);

    if (stream == nullptr)
        return false;

    const auto capacity = static_cast<juce::int64> (count) * UPD_RECORD_SIZE;

    try
    {
        // A short last record goes out padded with 0xFF.
        records.assign (static_cast<size_t> (capacity), RECORD_PADDING);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    const auto recordBytes = std::clamp<juce::int64> (stream->getTotalLength() - static_cast<juce::int64> (UPD_MIN_FILE_SIZE),
                                                      0, capacity);

    if (recordBytes == 0)
        return true;

    if (! stream->setPosition (UPD_HEADER_SIZE))
        return false;

    // A file that yields fewer bytes than its length promised changed or broke
    // since it was probed; sending padding in place of its records would
    // write a firmware that was never released.
    return stream->read (records.data(), static_cast<int> (recordBytes)) == static_cast<int> (recordBytes);
}

bool FirmwareTransfer::sendRecord (int fileIndex, int position, const uint8_t* record)
{
    if (cancelled)
        return false;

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
    if (cancelled || ! port.waitForResponse (limitMs, response))
        return false;

    return ! cancelled;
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
