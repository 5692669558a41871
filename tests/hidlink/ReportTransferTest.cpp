// Report framing both ways, and which input reports are announced.
#include "HidlinkFixture.h"
#include "SimBusImpl.h"

#include <numeric>

using ReportTransferTest = HidlinkTest;

// What reaches the device is one report of the full output length, whatever the caller passes: the
// id 0, the data, then zeros. 32 bytes fill the 33-byte report exactly; 10 bytes are followed by
// 22 zeros.
TEST_F (ReportTransferTest, WriteFramesTheDataAsReportZeroOfTheOutputLength)
{
    const int device = plugQuietDevice();
    initializeAndStart();

    std::vector<uint8_t> full (32);
    std::iota (full.begin(), full.end(), 1);
    const std::vector<uint8_t> partial (full.begin(), full.begin() + 10);

    EXPECT_EQ (HID_Write (0, full.data(), 32), 1);
    EXPECT_EQ (HID_Write (0, partial.data(), 10), 1);

    const auto reports = bus().writtenReports (device);
    ASSERT_EQ (reports.size(), 2u);

    std::vector<uint8_t> expectedFull { 0 };
    expectedFull.insert (expectedFull.end(), full.begin(), full.end());
    EXPECT_EQ (reports[0], expectedFull);

    std::vector<uint8_t> expectedPartial (33, 0);
    std::copy (partial.begin(), partial.end(), expectedPartial.begin() + 1);
    EXPECT_EQ (reports[1], expectedPartial);
}

TEST_F (ReportTransferTest, WriteRefusesWhatDoesNotFitOrHasNoDevice)
{
    const int device = plugQuietDevice();
    kvxsim::SimDeviceConfig inputOnly;
    // Without an output report there is nothing to frame, so even a single byte for this device,
    // number 1, is refused below.
    inputOnly.outputReportLength = 0;
    inputOnly.outputValueBytes = 0;
    plugQuietDevice (inputOnly);
    initializeAndStart();

    const std::vector<uint8_t> data (64, 0xAB);
    EXPECT_EQ (HID_Write (0, data.data(), 33), 0); // one byte more than fits
    EXPECT_EQ (HID_Write (0, nullptr, 5), 0);
    EXPECT_EQ (HID_Write (1, data.data(), 1), 0); // no output report at all

    // -1 and 128 lie outside the range of numbers, while 2 and 127 are inside it but have no
    // device.
    for (int hidNo : { -1, 2, 127, 128 })
        EXPECT_EQ (HID_Write (hidNo, data.data(), 32), 0) << hidNo;

    // The refused writes must not reach the bus at all, not even shortened.
    EXPECT_TRUE (bus().writtenReports (device).empty());

    // A vanished device keeps its entry, marked absent.
    bus().unplug (device);
    // Waits until the library has noticed the pull, so the write after it meets an entry already
    // marked absent.
    ASSERT_TRUE (waitForCount (MSG_REMOVED, 0, 1));
    EXPECT_EQ (HID_Write (0, data.data(), 32), 0);
}

// Writing needs a device list, not running readers. The first write works without a start,
// HID_Stop releases the list and the next write fails, and the count query builds the list again,
// so the last one works. Two of the three writes reach the device.
TEST_F (ReportTransferTest, WriteWorksBeforeStartAndNotAfterStop)
{
    const int device = plugQuietDevice();
    ASSERT_EQ (HID_Initialize (module), 1);
    const uint8_t command[32] = { 0xF0, 1 };
    EXPECT_EQ (HID_Write (0, command, 32), 1);

    HID_Stop();
    EXPECT_EQ (HID_Write (0, command, 32), 0);
    EXPECT_EQ (HID_GetDeviceCount(), 1);
    EXPECT_EQ (HID_Write (0, command, 32), 1);
    EXPECT_EQ (bus().writtenReports (device).size(), 2u);
}

TEST_F (ReportTransferTest, InputHandsOutTheValueAndTheByteAfterIt)
{
    const int device = plugQuietDevice();
    initializeAndStart();

    uint8_t data[256];
    // The marker shows where HID_Input stops: the byte at index length must still be 0xEE after
    // the call.
    std::fill (std::begin (data), std::end (data), 0xEE);
    int length = -1;

    // Before the first report: the zero-filled data area.
    HID_Input (0, data, &length);
    ASSERT_EQ (length, CONTROLLER_INPUT_LENGTH);
    EXPECT_TRUE (std::all_of (data, data + length, [] (uint8_t b) { return b == 0; }));
    EXPECT_EQ (data[length], 0xEE);

    std::vector<uint8_t> report (33);
    std::iota (report.begin(), report.end(), 0x80);
    // iota put 0x80 here, but this place is the report id. The data bytes are then 0x81 to 0xA0,
    // and these are what HID_Input hands out from index 0.
    report[0] = 0;
    bus().sendInput (device, report);
    ASSERT_TRUE (waitForCount (MSG_INPUT, 0, 1));

    HID_Input (0, data, &length);
    ASSERT_EQ (length, 33);
    EXPECT_TRUE (std::equal (report.begin() + 1, report.end(), data));
    // The 33rd byte handed out lies after the 32 data bytes of the report and stays zero.
    EXPECT_EQ (data[32], 0);

    // Numbers without an open reader.
    for (int hidNo : { -1, 1, 128 })
    {
        // Both outputs are preset so that the checks can tell a length set to 0 and a buffer left
        // alone from leftovers of the call before.
        length = -1;
        data[0] = 0x5A;
        HID_Input (hidNo, data, &length);
        EXPECT_EQ (length, 0) << hidNo;
        EXPECT_EQ (data[0], 0x5A);
    }
}

// A report is compared with the kept data of the one before it, over the first 54 data bytes and
// without the id. Six reports go in and two are announced: the change from 0 to 1 and the one from
// 1 to 2.
TEST_F (ReportTransferTest, OnlyChangedDataBytesAreAnnounced)
{
    kvxsim::SimDeviceConfig wide;
    wide.inputReportLength = 65;
    wide.inputValueBytes = 64;
    const int device = plugQuietDevice (wide);
    initializeAndStart();

    const auto report = [] (uint8_t id, uint8_t first, uint8_t beyond) {
        std::vector<uint8_t> bytes (65, 0);
        bytes[0] = id;
        bytes[1] = first;
        // Data starts at index 1, so the kept bytes are 1 to 54 and index 55 is the first one
        // ignored.
        bytes[55] = beyond; // past the 54 data bytes that are kept
        return bytes;
    };

    bus().sendInput (device, report (0, 0, 0)); // all zero: equal to the empty area
    bus().sendInput (device, report (0, 1, 0)); // announced
    bus().sendInput (device, report (0, 1, 0)); // repeated
    bus().sendInput (device, report (7, 1, 0)); // only the report id differs
    bus().sendInput (device, report (0, 1, 9)); // only a byte past the kept ones differs
    bus().sendInput (device, report (0, 2, 0)); // announced
    // The report sent last is one that is announced, so with correct filtering the second message
    // means the reader is past the silent ones. The pump after it collects any extra message
    // already queued.
    ASSERT_TRUE (waitForCount (MSG_INPUT, 0, 2));
    pumpAll();
    EXPECT_EQ (countOf (MSG_INPUT), 2);

    // 65 bytes handed out: 54 from the report, the rest zero.
    uint8_t data[256];
    int length = 0;
    HID_Input (0, data, &length);
    // The 64 value bytes and the one after them, although fewer are kept from a report.
    ASSERT_EQ (length, 65);
    EXPECT_EQ (data[0], 2);
    EXPECT_TRUE (std::all_of (data + 1, data + length, [] (uint8_t b) { return b == 0; }));
}

TEST_F (ReportTransferTest, ReadersOfSeveralDevicesRunSideBySide)
{
    const int first = plugQuietDevice (0xB3E5);
    const int second = plugQuietDevice (0xB3E6);
    initializeAndStart();

    // Starts at 1 because a zero report equals the empty area and would not be announced. Each
    // later value differs from the one before it, so both counts grow by one per round.
    for (uint8_t value = 1; value <= 10; ++value)
    {
        bus().sendInput (first, inputReport ({ value }));
        bus().sendInput (second, inputReport ({ static_cast<uint8_t> (value + 100) }));
        ASSERT_TRUE (waitForCount (MSG_INPUT, 0, value));
        ASSERT_TRUE (waitForCount (MSG_INPUT, 1, value));
    }

    uint8_t data[256];
    int length = 0;
    HID_Input (1, data, &length);
    // The last round sent 10 + 100 to the second device; a mix-up between the readers would show
    // 10 here.
    EXPECT_EQ (data[0], 110);
}

// A long-lived bus keeps the count of what was written and the last reports.
TEST_F (ReportTransferTest, TheBusKeepsTheCountOfWritesAndTheLastReports)
{
    const int device = plugQuietDevice();
    initializeAndStart();

    constexpr int WRITES = 1000;

    for (int i = 0; i < WRITES; ++i)
    {
        // The write's number is split over two bytes because it passes 255: write 999 is 0x03E7
        // and goes out as 0xE7, 0x03.
        const uint8_t command[2] = { static_cast<uint8_t> (i), static_cast<uint8_t> (i >> 8) };
        ASSERT_EQ (HID_Write (0, command, sizeof (command)), 1);
    }

    EXPECT_EQ (bus().writtenReportCount (device), static_cast<uint64_t> (WRITES));

    const auto reports = bus().writtenReports (device);
    // The count above covers all writes, while the reports themselves are kept only up to this
    // limit.
    ASSERT_EQ (reports.size(), kvxsim::WrittenReports::REPORTS_KEPT);

    // Oldest first, ending with the last write.
    for (size_t i = 0; i < reports.size(); ++i)
    {
        // Turns the place in the kept list into the number of the write: the last place gives 999,
        // and the first gives 1000 less the number of reports kept.
        const int written = WRITES - static_cast<int> (reports.size()) + static_cast<int> (i);
        ASSERT_EQ (reports[i].size(), CONTROLLER_REPORT_LENGTH);
        // Index 0 holds the report id, so the low byte of the number is at 1 and the high byte at
        // 2.
        EXPECT_EQ (reports[i][1], static_cast<uint8_t> (written));
        EXPECT_EQ (reports[i][2], static_cast<uint8_t> (written >> 8));
    }
}
