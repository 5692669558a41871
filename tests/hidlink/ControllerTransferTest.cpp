// A whole MAIN and USB update sent to the simulated controller through the
// exports alone, with a plain stop-and-wait loop: what reaches the controller
// must be the files' records, padded with 0xFF.
#include "HidlinkFixture.h"

#include "UpdateFileBuilder.h"
#include "protocol/TransferReports.h"

namespace
{

// sendFile builds on exchange, which keeps one command under way at a time. The next record goes
// out only after the answer to the last one has been checked, so every answer belongs to a known
// command.
class ControllerTransferTest : public HidlinkTest
{
protected:
    // Writes one command and returns the controller's answer.
    std::vector<uint8_t> exchange (const std::vector<uint8_t>& command)
    {
        // Counted before the write, because the answer may arrive before HID_Write has returned.
        const int answersBefore = countOf (MSG_INPUT, 0);

        // Failure gives an empty vector, which callers catch by checking the size before they read
        // any byte.
        if (HID_Write (0, command.data(), static_cast<unsigned int> (command.size())) != 1
            || ! waitForCount (MSG_INPUT, 0, answersBefore + 1))
            return {};

        uint8_t data[256] = {};
        int length = 0;
        HID_Input (0, data, &length);
        return std::vector<uint8_t> (data, data + length);
    }

    // Sends the records of one file; false at the first unexpected answer.
    ::testing::AssertionResult sendFile (uint8_t fileNumber, const std::vector<uint8_t>& fileBytes)
    {
        // Cuts off the header and the last two bytes of the file; only what lies between is sent.
        const std::vector<uint8_t> records (fileBytes.begin() + updfile::HEADER_SIZE, fileBytes.end() - 2);
        // The image is already padded to whole records, so the division below leaves no remainder:
        // 40 records and 7 bytes make 41.
        const auto image = updfile::expectedImage (records);
        const auto recordCount = static_cast<uint16_t> (image.size() / updfile::RECORD_SIZE);

        std::vector<uint8_t> start (TRANSFER_COMMAND_SIZE, 0);
        start[0] = CMD_FILE_START;
        start[1] = fileNumber;
        start[2] = static_cast<uint8_t> (recordCount & 0xFF);
        start[3] = static_cast<uint8_t> (recordCount >> 8);
        const auto started = exchange (start);

        if (started.size() < 4 || started[0] != ACK_FILE_START)
            return ::testing::AssertionFailure() << "no file start answer";

        // The controller chooses the group size and sends it low byte first. Zero is refused below
        // because it is the divisor in the loop.
        const int groupSize = started[2] | (started[3] << 8);

        if (groupSize == 0)
            return ::testing::AssertionFailure() << "group size 0";

        for (int record = 0; record < recordCount; ++record)
        {
            // Positions count from 1 and start over in each group: with groups of 8, record 7 has
            // position 8 and record 8 has position 1.
            const int position = record % groupSize + 1;
            std::vector<uint8_t> command (TRANSFER_COMMAND_SIZE, 0);
            command[0] = CMD_FILE_RECORD;
            command[1] = fileNumber;
            command[2] = static_cast<uint8_t> (position & 0xFF);
            command[3] = static_cast<uint8_t> (position >> 8);
            std::copy_n (image.begin() + record * static_cast<int> (updfile::RECORD_SIZE), updfile::RECORD_SIZE, command.begin() + CMD_RECORD_OFFSET);
            // Covers the record bytes only, not the command header, and is stored low byte first.
            const uint16_t crc = crc16Xmodem (command.data() + CMD_RECORD_OFFSET, updfile::RECORD_SIZE);
            command[CMD_CRC_OFFSET] = static_cast<uint8_t> (crc & 0xFF);
            command[CMD_CRC_OFFSET + 1] = static_cast<uint8_t> (crc >> 8);

            // The end of the file outranks the end of a group. With 16 records in groups of 8,
            // record 7 expects ACK_GROUP, but record 15, also at position 8, expects ACK_FILE_END.
            const uint8_t expected = record == recordCount - 1 ? ACK_FILE_END
                : position == groupSize                        ? ACK_GROUP
                                                               : ACK_RECORD;
            const auto answer = exchange (command);

            if (answer.size() < 4 || answer[0] != expected)
                return ::testing::AssertionFailure() << "record " << record << ": wrong answer";

            if (expected == ACK_RECORD && (answer[2] | (answer[3] << 8)) != position)
                return ::testing::AssertionFailure() << "record " << record << ": wrong position echoed";
        }

        return ::testing::AssertionSuccess();
    }
};

} // namespace

TEST_F (ControllerTransferTest, WholeUpdateArrivesByteForByteAndTheControllerRestarts)
{
    kvxsim::SimDeviceConfig controller;
    controller.revision = 0x0102;
    // The small group makes both files cross group ends: 41 records are five groups and one more
    // record, 16 are exactly two.
    controller.options = { { "group", "8" }, { "latency_us", "0" } };
    const int device = bus().plug (controller);
    ASSERT_NE (bus().peer (device), nullptr);
    bus().setRestartDelayMs (0);
    initializeAndStart();

    // 41 MAIN records, the last one short; 16 USB records, exactly two groups.
    const auto mainPayload = updfile::samplePayload (40 * updfile::RECORD_SIZE + 7, 3);
    const auto usbPayload = updfile::samplePayload (16 * updfile::RECORD_SIZE, 4);
    const auto mainFile = updfile::makeUpdateFile ("KVX-R5 MAIN FIRMWAR", "102", mainPayload);
    const auto usbFile = updfile::makeUpdateFile ("KVX-R5 USB FIRMWARE", "102", usbPayload);

    ASSERT_TRUE (sendFile (1, mainFile));
    ASSERT_TRUE (sendFile (2, usbFile));

    EXPECT_EQ (bus().peer (device)->receivedImage (1), updfile::expectedImage (mainPayload));
    EXPECT_EQ (bus().peer (device)->receivedImage (2), updfile::expectedImage (usbPayload));

    // After the update the controller leaves and comes back on its port.
    ASSERT_TRUE (waitForCount (MSG_REMOVED, 0, 1));
    // The same number must arrive again, which shows that the returning controller takes its old
    // place.
    ASSERT_TRUE (waitForCount (MSG_ARRIVED, 0, 1));
    EXPECT_EQ (HID_GetDeviceType (0), 9);
}
