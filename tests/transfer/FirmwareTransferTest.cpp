/*
 * Runs FirmwareTransfer against a SimulatedControllerPort and checks what went over the wire and
 * what was shown. The fixture builds a MAIN and a USB update file in memory, keeps the inspected
 * facts of both as the transfer's input, and reads the outcome back from the commands, wait
 * limits, screens and progress values the port recorded. Complete transfers are compared command
 * by command with a computed sequence. The failing ones cover bad or absent answers, unreadable or
 * changed files, refused memory, oversized counts and cancelling. The port has to be built before
 * a transfer runs, and its records pile up until a new port replaces it.
 */
#include "SimulatedControllerPort.h"

#include "transfer/FirmwareTransfer.h"
#include "transfer/ScreenCodes.h"
#include "files/UpdateFiles.h"
#include "os/UpdateFolder.h"

#include <UpdateFileBuilder.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <future>
#include <new>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const std::string mainTag = "KVX-R5 MAIN     Ver";
const std::string usbTag = "KVX-R5 USB      Ver";

// Rounds up, so a started record counts as a whole one: 79 bytes with 26-byte records give (79 +
// 25) / 26 = 4, while an empty payload gives 0.
int recordsIn (const std::vector<uint8_t>& payload)
{
    return static_cast<int> ((payload.size() + updfile::RECORD_SIZE - 1) / updfile::RECORD_SIZE);
}

// Joins bytes 2 and 3, low byte first: 0x2C and 0x01 give 44 + 256 = 300. A start command holds
// the record count there, a record command the position within its group.
int readCommandValue (const SimulatedControllerPort::Command& command)
{
    return command[2] + 256 * command[3];
}

// code, file number, count or position
using CommandSummary = std::tuple<int, int, int>;

// Drops the data and CRC bytes, so an expected sequence can be written as short triples. A test
// that cares about those bytes has to look at the raw command.
std::vector<CommandSummary> summarise (const std::vector<SimulatedControllerPort::Command>& commands)
{
    std::vector<CommandSummary> summary;

    for (const auto& command : commands)
        summary.emplace_back (command[0], command[1], readCommandValue (command));

    return summary;
}

// What an undisturbed transfer of one file sends, and the limit of each wait.
void appendExpectedFile (int fileNumber, int recordCount, int groupSize,
                         std::vector<CommandSummary>& commands, std::vector<int>& limits)
{
    // A file without records is skipped altogether: no start command and no wait is expected for
    // it.
    if (recordCount == 0)
        return;

    commands.emplace_back (0xF0, fileNumber, recordCount);
    limits.push_back (10000);

    for (int record = 0; record < recordCount; ++record)
    {
        // Positions start at 1 and begin again with each group. With groups of 4, records 0 to 10
        // get 1 2 3 4, 1 2 3 4, 1 2 3.
        const int position = record % groupSize + 1;
        commands.emplace_back (0xF1, fileNumber, position);
        // The wait is unlimited after the last record of a group and after the last record of the
        // file, even when that group is short. With 11 records in groups of 4 these are the 4th,
        // 8th and 11th record; the others get 2000.
        limits.push_back (record == recordCount - 1 || position == groupSize ? TRANSFER_WAIT_FOREVER : 2000);
    }
}

//==============================================================================
class FirmwareTransferTest : public ::testing::Test
{
protected:
    // Fills the whole fixture for one run: payloads, record counts, probed facts and a new port.
    // Calling it again starts over with empty recordings, which the tests that loop over several
    // cases depend on.
    void makeController (size_t mainBytes, size_t usbBytes, std::map<std::string, std::string> options = {})
    {
        mainPayload = updfile::samplePayload (mainBytes, 1);
        usbPayload = updfile::samplePayload (usbBytes, 2);
        recordCount[0] = recordsIn (mainPayload);
        recordCount[1] = recordsIn (usbPayload);
        const auto mainFile = updfile::makeUpdateFile (mainTag, "123", mainPayload);
        const auto usbFile = updfile::makeUpdateFile (usbTag, "123", usbPayload);
        // The stored tag is a bare pointer. It stays valid because the tag strings live at
        // namespace scope, so a temporary string must not be used here.
        probed[0] = { mainTag.c_str(), inspectUpdateData (mainFile.data(), mainFile.size(), mainTag.c_str()) };
        probed[1] = { usbTag.c_str(), inspectUpdateData (usbFile.data(), usbFile.size(), usbTag.c_str()) };
        // Checks the inspected counts against the ones computed here, since later expectations
        // rest on recordCount. A failed ASSERT leaves only this helper, before the port is
        // replaced; the calling test goes on.
        ASSERT_EQ (probed[0].facts.recordCount, recordCount[0]);
        ASSERT_EQ (probed[1].facts.recordCount, recordCount[1]);
        port = std::make_unique<SimulatedControllerPort> (mainFile, usbFile, std::move (options));
    }

    // Sizes the payloads in whole records, so no padding is involved. Tests about group ends, lost
    // commands or progress can then count in records.
    void makeControllerWithRecords (int mainRecords, int usbRecords, int groupSize)
    {
        makeController (static_cast<size_t> (mainRecords) * updfile::RECORD_SIZE,
                        static_cast<size_t> (usbRecords) * updfile::RECORD_SIZE,
                        { { "group", std::to_string (groupSize) } });
    }

    // Copies the outcome into the fixture because the transfer object is gone once this returns.
    // Tests that need the object itself, to cancel it or to set its allocator, build their own
    // instead.
    bool runTransfer()
    {
        FirmwareTransfer transfer (*port, probed[0], probed[1]);
        const bool acknowledged = transfer.run();
        failure = transfer.failure();
        reachedFile = transfer.reachedFile();
        reachedRecord = transfer.reachedRecord();
        return acknowledged;
    }

    void expectFailedWithoutUsbFile()
    {
        // Compares the complete list, so a done screen shown in between or a second failed screen
        // would also be caught.
        EXPECT_EQ (port->screens, (std::vector<int> { SCREEN_UPDATING, SCREEN_FAILED }));

        for (const auto& command : port->commands)
            EXPECT_NE (command[1], FILE_NUMBER_USB) << "the USB file was started after MAIN failed";
    }

    std::vector<uint8_t> mainPayload, usbPayload;
    // Indexed by file like probed: 0 for MAIN, 1 for USB. These indices are not the file numbers
    // sent in commands, which are 1 and 2.
    int recordCount[2] = { 0, 0 };
    FirmwareTransfer::ProbedFile probed[2];
    std::unique_ptr<SimulatedControllerPort> port;
    // What the last runTransfer reported.
    FirmwareTransfer::Failure failure = FirmwareTransfer::Failure::none;
    // Starts at -1, which is no valid file or record index, so a value left over from before any
    // run cannot pass for a result.
    int reachedFile = -1;
    int reachedRecord = -1;
};

//==============================================================================
struct CompleteCase
{
    const char* name;
    // Sizes are in bytes, not records, so that a case can end in the middle of a record.
    size_t mainBytes;
    size_t usbBytes;
    int groupSize;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes instead of by its name.
void PrintTo (const CompleteCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

// Joins the fixture with the parameter interface, so that TEST_P bodies can use both the fixture's
// helpers and GetParam.
class CompleteTransfer : public FirmwareTransferTest, public ::testing::WithParamInterface<CompleteCase>
{
};

TEST_P (CompleteTransfer, DeliversBothImagesInGroups)
{
    const auto& param = GetParam();
    makeController (param.mainBytes, param.usbBytes, { { "group", std::to_string (param.groupSize) } });

    ASSERT_TRUE (runTransfer());

    // The received image is compared with expectedImage rather than with the payload itself,
    // because a short last record arrives filled up to full size.
    EXPECT_EQ (port->controller().receivedImage (FILE_NUMBER_MAIN), updfile::expectedImage (mainPayload));
    EXPECT_EQ (port->controller().receivedImage (FILE_NUMBER_USB), updfile::expectedImage (usbPayload));

    // The controller counts an update as done when its USB file ended.
    if (recordCount[1] > 0)
    {
        EXPECT_EQ (port->controller().state(), "done");
    }

    EXPECT_EQ (port->screens, (std::vector<int> { SCREEN_UPDATING, SCREEN_DONE }));

    std::vector<CommandSummary> expectedCommands;
    std::vector<int> expectedLimits;
    appendExpectedFile (FILE_NUMBER_MAIN, recordCount[0], param.groupSize, expectedCommands, expectedLimits);
    appendExpectedFile (FILE_NUMBER_USB, recordCount[1], param.groupSize, expectedCommands, expectedLimits);
    EXPECT_EQ (summarise (port->commands), expectedCommands);
    // Equal lists also mean exactly one wait for each command, in the same order.
    EXPECT_EQ (port->waitLimits, expectedLimits);

    for (const auto& command : port->commands)
    {
        // A start command carries nothing after its count, so the rest must be zero. A record
        // command holds its 26 data bytes at 4 to 29 and their CRC at 30 and 31, low byte first;
        // the four leading bytes are not covered by the CRC.
        if (command[0] == CMD_FILE_START)
            EXPECT_TRUE (std::all_of (command.begin() + 4, command.end(), [] (uint8_t b) { return b == 0; }));
        else
            EXPECT_EQ (command[30] + 256 * command[31], crc16Xmodem (command.data() + 4, 26));
    }
}

// The sizes sit on the edges of the grouping: 4 records in groups of 4 end group and file
// together, and 11 in groups of 4 leave a last group of 3. ShortLastRecord has 79 and 77 bytes,
// which is 4 and 3 records. 300 records need the high byte of the count, and groups of 1 make each
// record wait unlimited.
INSTANTIATE_TEST_SUITE_P (
    Groups, CompleteTransfer,
    ::testing::Values (CompleteCase { "OneRecordEach", 26, 26, 16 },
                       CompleteCase { "SingleGroup", 5 * 26, 3 * 26, 8 },
                       CompleteCase { "GroupSizeEqualsRecords", 4 * 26, 4 * 26, 4 },
                       CompleteCase { "GroupsOfOne", 4 * 26, 2 * 26, 1 },
                       CompleteCase { "TwoFullGroups", 8 * 26, 4 * 26, 4 },
                       CompleteCase { "ShortLastGroup", 11 * 26, 7 * 26, 4 },
                       CompleteCase { "ShortLastRecord", 3 * 26 + 1, 2 * 26 + 25, 16 },
                       CompleteCase { "EmptyMainFile", 0, 3 * 26, 16 },
                       CompleteCase { "EmptyUsbFile", 3 * 26, 0, 2 },
                       CompleteCase { "ThreeHundredRecords", 300 * 26, 26, 16 }),
    [] (const ::testing::TestParamInfo<CompleteCase>& info) { return std::string (info.param.name); });

//==============================================================================
TEST_F (FirmwareTransferTest, StartCommandCarriesTheCountLittleEndian)
{
    // 300 is 0x012C, the low byte 0x2C going first. A count below 256 would leave the high byte
    // zero and could not show the order.
    makeController (300 * 26, 26);
    ASSERT_TRUE (runTransfer());

    const auto& start = port->commands.front();
    EXPECT_EQ (start[0], 0xF0);
    EXPECT_EQ (start[1], 1);
    EXPECT_EQ (start[2], 0x2C);
    EXPECT_EQ (start[3], 0x01);
}

TEST_F (FirmwareTransferTest, EmptyMainFileStartsWithTheUsbFile)
{
    makeController (0, 2 * 26);
    ASSERT_TRUE (runTransfer());

    // The very first command already belongs to file number 2, so the empty MAIN file is not
    // announced with a count of zero.
    const auto& start = port->commands.front();
    EXPECT_EQ (summarise ({ start }).front(), CommandSummary (0xF0, 2, 2));
    EXPECT_TRUE (port->controller().receivedImage (FILE_NUMBER_MAIN).empty());
}

TEST_F (FirmwareTransferTest, ShortLastRecordIsPaddedWithFFAndItsCrcCoversThePadding)
{
    // 79 bytes make three full records and one with a single payload byte, followed by 25 bytes of
    // 0xFF.
    makeController (3 * 26 + 1, 26);
    ASSERT_EQ (recordCount[0], 4);
    ASSERT_TRUE (runTransfer());

    // start, three full records, then the short one
    const auto& last = port->commands[4];
    ASSERT_EQ (summarise ({ last }).front(), CommandSummary (0xF1, 1, 4));

    std::array<uint8_t, 26> expectedRecord;
    expectedRecord.fill (0xFF);
    // The last payload byte is the only one left for the fourth record.
    expectedRecord[0] = mainPayload.back();
    EXPECT_TRUE (std::equal (expectedRecord.begin(), expectedRecord.end(), last.begin() + 4));
    // The CRC is taken over all 26 bytes. Computed over the one real byte alone it would not
    // match.
    EXPECT_EQ (last[30] + 256 * last[31], crc16Xmodem (expectedRecord.data(), expectedRecord.size()));
}

TEST_F (FirmwareTransferTest, ProgressCountsAcknowledgedRecordsAndTheFileIndex)
{
    // Five records in all. MAIN gives 0/5, 1/5 and 2/5; USB gives (3 + 0 + 1)/5 = 0.8 and (3 + 1 +
    // 1)/5 = 1.0. Six values for five records means that one of the two leading zeros is set in
    // addition to those for the records.
    makeControllerWithRecords (3, 2, 2);
    ASSERT_TRUE (runTransfer());

    // Before each record; during USB the numerator includes 1 for the file
    // index, and nothing is set after the last answer.
    EXPECT_EQ (port->progress, (std::vector<double> { 0.0, 0.0, 0.2, 0.4, 0.8, 1.0 }));
}

TEST_F (FirmwareTransferTest, WrongPositionEchoSendsTheSameRecordAgain)
{
    makeController (5 * 26, 26, { { "group", "8" }, { "wrong_position", "2" } });
    ASSERT_TRUE (runTransfer());

    const auto summary = summarise (port->commands);
    // Seven commands belong to MAIN here: the start, five records and the one repeat. The USB
    // commands after them are left out of the comparison.
    const std::vector<CommandSummary> mainPart (summary.begin(), summary.begin() + 7);
    EXPECT_EQ (mainPart, (std::vector<CommandSummary> { { 0xF0, 1, 5 }, { 0xF1, 1, 1 }, { 0xF1, 1, 2 }, { 0xF1, 1, 2 }, { 0xF1, 1, 3 }, { 0xF1, 1, 4 }, { 0xF1, 1, 5 } }));
    EXPECT_EQ (port->commands[2], port->commands[3]) << "the repeat differs from the refused record";
    // Entry 0 is the extra leading zero and entry 1 belongs to record 1, so entries 2 and 3 are
    // the two sends of record 2.
    EXPECT_EQ (port->progress[2], port->progress[3]) << "a refused record counted as acknowledged";
    EXPECT_EQ (port->controller().receivedImage (FILE_NUMBER_MAIN), updfile::expectedImage (mainPayload));
    EXPECT_EQ (port->screens.back(), SCREEN_DONE);
}

TEST_F (FirmwareTransferTest, ARecordRefusedOverAndOverFailsInsteadOfLoopingForEver)
{
    makeControllerWithRecords (5, 1, 8);
    // Unlike a single wrong echo, this lasts: record 2 is refused each time it is sent, so the
    // number of repeats is all that ends the run.
    port->corruptRecord (FILE_NUMBER_MAIN, 2);

    EXPECT_FALSE (runTransfer());

    const auto summary = summarise (port->commands);
    const auto sendsOfRecord2 = std::count (summary.begin(), summary.end(), CommandSummary (0xF1, 1, 2));
    // The first send is not a repeat, hence the one on top of the limit.
    EXPECT_EQ (sendsOfRecord2, MAX_RECORD_RESENDS + 1);
    EXPECT_EQ (summary.back(), CommandSummary (0xF1, 1, 2));
    expectFailedWithoutUsbFile();
}

//==============================================================================
// Every way a transfer can fail; none of them may send the USB file after the
// MAIN file failed, and each ends on the failed screen.
struct FailureCase
{
    const char* name;
    int mainRecords;
    // Handed to the simulated controller. The cases below count commands for wrong_code and
    // unplug_after, with the start as 1, but wrong_position names the record: 4 there means the
    // fifth command.
    std::map<std::string, std::string> options;
    // Numbers of commands that get no answer, counted from 1 with the start command first. Record
    // n of MAIN is therefore command n + 1.
    std::set<int> lostCommands;
    int expectedCommands;  // how many were written before giving up
    int expectedLastLimit; // the limit of the wait that failed
    FirmwareTransfer::Failure expectedFailure;
};

void PrintTo (const FailureCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

// Kept apart from CompleteTransfer because it takes another parameter type.
class FailedTransfer : public FirmwareTransferTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P (FailedTransfer, EndsOnTheFailedScreen)
{
    const auto& param = GetParam();
    auto options = param.options;
    // emplace does not overwrite, so a case that brought its own group would keep it. None below
    // does, and they all count on groups of 4.
    options.emplace ("group", "4");
    makeController (static_cast<size_t> (param.mainRecords) * 26, 2 * 26, options);
    port->loseCommands (param.lostCommands);

    EXPECT_FALSE (runTransfer());

    EXPECT_EQ (static_cast<int> (port->commands.size()), param.expectedCommands);
    // Has to be fatal, since calling back() on an empty vector in the next line is undefined.
    ASSERT_FALSE (port->waitLimits.empty());
    EXPECT_EQ (port->waitLimits.back(), param.expectedLastLimit);
    expectFailedWithoutUsbFile();

    // The start command is record 0's, and each record command is one record further.
    EXPECT_EQ (failure, param.expectedFailure);
    EXPECT_EQ (reachedFile, FILE_INDEX_MAIN);
    // Record indices start at 0 and the start command takes one number, so 5 commands end at
    // record index 3 and 9 at index 7. For a failed start 1 - 2 is negative, and max brings it up
    // to 0.
    EXPECT_EQ (reachedRecord, std::max (0, param.expectedCommands - 2));
}

using Failure = FirmwareTransfer::Failure;

// With 8 MAIN records in groups of 4, command 1 is the start with its limit of 10000, commands 5
// and 9 end a group and wait without limit, and the rest wait 2000. A wrong position is repeated
// inside a group, but at a group's end the same answer fails the transfer. Unplugging counts as a
// wrong answer and not as silence, whichever wait it hits.
INSTANTIATE_TEST_SUITE_P (
    Causes, FailedTransfer,
    ::testing::Values (
        FailureCase { "StartUnanswered", 8, {}, { 1 }, 1, 10000, Failure::noAnswer },
        FailureCase { "RecordInGroupUnanswered", 8, {}, { 3 }, 3, 2000, Failure::noAnswer },
        FailureCase { "StartAnsweredWithWrongCode", 8, { { "wrong_code", "1" } }, {}, 1, 10000, Failure::wrongAnswer },
        FailureCase { "RecordAnsweredWithWrongCode", 8, { { "wrong_code", "2" } }, {}, 2, 2000, Failure::wrongAnswer },
        FailureCase { "GroupEndAnsweredWithWrongCode", 8, { { "wrong_code", "5" } }, {}, 5, TRANSFER_WAIT_FOREVER, Failure::wrongAnswer },
        FailureCase { "FileEndAnsweredWithWrongCode", 8, { { "wrong_code", "9" } }, {}, 9, TRANSFER_WAIT_FOREVER, Failure::wrongAnswer },
        FailureCase { "GroupEndAnsweredWithRecordAck", 8, { { "wrong_position", "4" } }, {}, 5, TRANSFER_WAIT_FOREVER, Failure::wrongAnswer },
        FailureCase { "GroupSizeZero", 8, { { "group0", "" } }, {}, 1, 10000, Failure::wrongAnswer },
        FailureCase { "UnpluggedDuringGroupWait", 8, { { "unplug_after", "5" } }, {}, 5, TRANSFER_WAIT_FOREVER, Failure::wrongAnswer },
        FailureCase { "UnpluggedDuringFileEndWait", 8, { { "unplug_after", "9" } }, {}, 9, TRANSFER_WAIT_FOREVER, Failure::wrongAnswer },
        FailureCase { "UnpluggedDuringRecordWait", 8, { { "unplug_after", "2" } }, {}, 2, 2000, Failure::wrongAnswer }),
    [] (const ::testing::TestParamInfo<FailureCase>& info) { return std::string (info.param.name); });

// Once MAIN is through, a USB failure must still end on the failed screen, although the MAIN image
// has arrived complete. The shared failure helper does not fit here, because USB commands have
// gone out.
TEST_F (FirmwareTransferTest, UsbFileFailureEndsOnTheFailedScreen)
{
    makeControllerWithRecords (2, 3, 4);
    port->loseCommands ({ 5 }); // start, 2 MAIN records, USB start, first USB record

    EXPECT_FALSE (runTransfer());
    EXPECT_EQ (port->controller().receivedImage (FILE_NUMBER_MAIN), updfile::expectedImage (mainPayload));
    EXPECT_EQ (port->screens, (std::vector<int> { SCREEN_UPDATING, SCREEN_FAILED }));
}

// Either file unreadable at transfer time: nothing goes out, not even the
// MAIN file when only the USB file is gone.
TEST_F (FirmwareTransferTest, UnreadableFileFailsBeforeAnyCommand)
{
    for (const int missing : { FILE_INDEX_MAIN, FILE_INDEX_USB })
    {
        // Each round needs a new port; otherwise the screens of the first round would still be
        // listed in the second.
        makeControllerWithRecords (3, 1, 4);
        port->forgetFile (missing);

        EXPECT_FALSE (runTransfer()) << missing;
        EXPECT_TRUE (port->commands.empty()) << missing;
        EXPECT_EQ (port->screens, (std::vector<int> { SCREEN_UPDATING, SCREEN_FAILED })) << missing;
    }
}

// No memory for a file's records: nothing goes out, not even the MAIN file
// when only the USB file's buffer cannot be had, and the cause is told as
// such rather than as a changed file.
TEST_F (FirmwareTransferTest, RecordBufferWithoutMemorySendsNothing)
{
    // Failing only the second request shows that both buffers are obtained before the first
    // command: by then the MAIN buffer has been granted, and still nothing may be sent.
    for (const int failingFile : { FILE_INDEX_MAIN, FILE_INDEX_USB })
    {
        makeControllerWithRecords (5, 3, 4);
        FirmwareTransfer transfer (*port, probed[0], probed[1]);
        std::vector<size_t> asked;
        // Must be set before run. It stands in for the real allocation, so apart from the forced
        // failure it has to deliver what is asked for: a buffer of that many bytes filled with the
        // padding value. The captured locals outlive the run.
        transfer.setRecordBufferAllocator ([&] (std::vector<uint8_t>& buffer, size_t bytes, uint8_t padding) {
            asked.push_back (bytes);

            // Requests are counted from 0, MAIN first, so the number of the request equals the
            // file index.
            if (static_cast<int> (asked.size()) - 1 == failingFile)
                throw std::bad_alloc();

            buffer.assign (bytes, padding);
        });

        EXPECT_FALSE (transfer.run()) << failingFile;
        EXPECT_EQ (transfer.failure(), FirmwareTransfer::Failure::outOfMemory) << failingFile;
        EXPECT_EQ (transfer.reachedFile(), failingFile);
        // The request is for whole records: 5 * 26 = 130 bytes for MAIN, 3 * 26 = 78 for USB.
        EXPECT_EQ (asked.back(), static_cast<size_t> (recordCount[failingFile]) * updfile::RECORD_SIZE) << failingFile;
        EXPECT_TRUE (port->commands.empty()) << failingFile;
        EXPECT_EQ (port->screens, (std::vector<int> { SCREEN_UPDATING, SCREEN_FAILED })) << failingFile;
    }
}

TEST_F (FirmwareTransferTest, RecordCountsBeyondSixteenBitsSendNothing)
{
    makeControllerWithRecords (1, 1, 4);

    // The count travels in two bytes, so 65535 is the largest that fits; 65536 would go out as 0.
    // Each file gets one count that is too large, and -1 covers the other end.
    for (const auto& counts : { std::pair { 65536, 1 }, std::pair { 1, 65536 }, std::pair { -1, 1 } })
    {
        // Changes copies, so the probed facts in the fixture stay as they were for the next pair.
        auto main = probed[0];
        auto usb = probed[1];
        main.facts.recordCount = counts.first;
        usb.facts.recordCount = counts.second;
        FirmwareTransfer transfer (*port, main, usb);
        EXPECT_FALSE (transfer.run());
    }

    EXPECT_TRUE (port->commands.empty());
    // All three runs share one port, so its list holds three pairs of screens.
    EXPECT_EQ (port->screens, (std::vector<int> { SCREEN_UPDATING, SCREEN_FAILED, SCREEN_UPDATING, SCREEN_FAILED, SCREEN_UPDATING, SCREEN_FAILED }));
}

//==============================================================================
// The update files change between the probe that built the ready screen and
// the Start click. Whatever the change, nothing is sent, not even the other,
// unchanged file.
enum class FileChange
{
    none,
    // Deleted and written anew with the same bytes. This one must still be sent: what counts is
    // the content, not that it is the same file on disk.
    rewrittenAlike,
    truncated,
    grownByARecord,
    // Same payload with another version text, so the number of records cannot give it away.
    otherVersion,
    otherModelsTag,
    // One bit flipped behind the header; length, tag and version stay as they were.
    damagedRecord,
    randomBytesOfTheSameLength,
    replacedByAFolder,
    replacedByAPipe,
    removed,
};

struct ChangeCase
{
    const char* name;
    int fileIndex;
    FileChange change;
    size_t truncatedLength; // for FileChange::truncated; SIZE_MAX: half the file
    // Whether the transfer is to go through. If not, the failure expected is fileChanged, however
    // the file was altered.
    bool sent;
};

void PrintTo (const ChangeCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

class ChangedFile : public FirmwareTransferTest, public ::testing::WithParamInterface<ChangeCase>
{
protected:
    void SetUp() override
    {
        // createTempFile only picks an unused name in the temporary folder; the directory itself
        // is made in the next step.
        folder = juce::File::createTempFile ("kvx-changed");
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    // The names are those of model 1, which chooseModel has to report for this folder before the
    // test changes anything.
    juce::File fileOf (int fileIndex) const { return folder.getChildFile (filesForModel (1)->fileName[fileIndex]); }

    void write (int fileIndex, const std::vector<uint8_t>& bytes)
    {
        ASSERT_TRUE (fileOf (fileIndex).replaceWithData (bytes.data(), bytes.size()));
    }

    // Starts from the bytes the file already has and alters them. Cases that break out of the
    // switch reach the write at the end; those that return have already left the path in its final
    // state, and a write would put a regular file back.
    void apply (const ChangeCase& param, const std::vector<uint8_t>& payload, const std::string& tag)
    {
        const auto file = fileOf (param.fileIndex);
        auto bytes = updfile::makeUpdateFile (tag, "123", payload);

        switch (param.change)
        {
            case FileChange::none:
                return;
            case FileChange::rewrittenAlike:
                ASSERT_TRUE (file.deleteFile());
                break;
            case FileChange::truncated:
                // Cuts the finished file, not the payload, so the header still describes the uncut
                // contents.
                bytes.resize (param.truncatedLength == SIZE_MAX ? bytes.size() / 2 : param.truncatedLength);
                break;
            case FileChange::grownByARecord:
            {
                // Built again from the longer payload instead of appending to the file, so the
                // result is a proper update file with one more record. For MAIN that is 130 + 26 =
                // 156 bytes, 6 records instead of 5.
                auto longer = payload;
                longer.insert (longer.end(), updfile::RECORD_SIZE, 0x5A);
                bytes = updfile::makeUpdateFile (tag, "123", longer);
                break;
            }
            case FileChange::otherVersion:
                bytes = updfile::makeUpdateFile (tag, "124", payload);
                break;
            case FileChange::otherModelsTag:
                // Both replacement tags are as long as the ones they replace, so the file keeps
                // its length and only the model differs.
                bytes = updfile::makeUpdateFile (param.fileIndex == 0 ? "KVX-M2 MAIN     Ver" : "KVX-M2 USB      Ver", "123", payload);
                break;
            case FileChange::damagedRecord:
                bytes[updfile::HEADER_SIZE + 3] ^= 0x10;
                break;
            case FileChange::randomBytesOfTheSameLength:
                bytes = updfile::samplePayload (bytes.size(), 99);
                break;
            case FileChange::replacedByAFolder:
                ASSERT_TRUE (file.deleteFile());
                ASSERT_TRUE (file.createDirectory());
                return;
            case FileChange::replacedByAPipe:
                // The path must be free first, because mkfifo fails on an existing name.
                ASSERT_TRUE (file.deleteFile());
                ASSERT_EQ (mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
                return;
            case FileChange::removed:
                ASSERT_TRUE (file.deleteFile());
                return;
        }

        write (param.fileIndex, bytes);
    }

    juce::File folder;
};

TEST_P (ChangedFile, SendsOnlyWhatTheReadyScreenWasBuiltOn)
{
    const auto& param = GetParam();
    makeControllerWithRecords (5, 3, 2);
    // Same tags, version and payloads as in makeController, so the folder starts out holding the
    // very files the fixture has probed.
    write (0, updfile::makeUpdateFile (mainTag, "123", mainPayload));
    write (1, updfile::makeUpdateFile (usbTag, "123", usbPayload));

    // The ready screen is built on the program's own probe of the folder.
    const UpdateFolder updateFolder (folder);
    const auto choice = chooseModel (updateFolder);
    ASSERT_EQ (choice.model, 1);
    // Ties the two probes together: the transfer is given the fixture's facts, and only if they
    // equal those from the folder does it stand for what the ready screen was built on.
    ASSERT_EQ (choice.file[0], probed[0].facts);
    ASSERT_EQ (choice.file[1], probed[1].facts);

    apply (param, param.fileIndex == 0 ? mainPayload : usbPayload, param.fileIndex == 0 ? mainTag : usbTag);
    // Comes after both the probe and the change, so the transfer meets the altered folder with
    // facts from before.
    port->readFilesFrom (updateFolder);

    // A pipe would block a reader that opened it for good; the guard only
    // keeps a broken build from hanging the whole run.
    auto outcome = std::async (std::launch::async, [this] { return runTransfer(); });

    // Returning right after the timeout would not be enough, since the future of std::async waits
    // for its thread when destroyed.
    if (outcome.wait_for (std::chrono::seconds (30)) != std::future_status::ready)
    {
        ADD_FAILURE() << "the transfer blocked on the changed file";
        const int writer = open (fileOf (param.fileIndex).getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        outcome.wait();
        close (writer);
        return;
    }

    // get returns only after the other thread has finished runTransfer, so the failure it stored
    // in the fixture can be read from here on.
    EXPECT_EQ (outcome.get(), param.sent);
    EXPECT_EQ (failure, param.sent ? FirmwareTransfer::Failure::none : FirmwareTransfer::Failure::fileChanged);

    if (param.sent)
    {
        EXPECT_EQ (port->controller().receivedImage (FILE_NUMBER_MAIN), updfile::expectedImage (mainPayload));
        EXPECT_EQ (port->controller().receivedImage (FILE_NUMBER_USB), updfile::expectedImage (usbPayload));
        EXPECT_EQ (port->screens, (std::vector<int> { SCREEN_UPDATING, SCREEN_DONE }));
        return;
    }

    EXPECT_TRUE (port->commands.empty()) << port->commands.size() << " commands went out";
    EXPECT_TRUE (port->controller().receivedImage (FILE_NUMBER_MAIN).empty());
    EXPECT_TRUE (port->controller().receivedImage (FILE_NUMBER_USB).empty());
    EXPECT_EQ (port->screens, (std::vector<int> { SCREEN_UPDATING, SCREEN_FAILED }));
}

// The first two cases must be sent, which shows that the check does not simply refuse whatever it
// is given. In the USB cases the unchanged MAIN file, which normally goes first, has to be held
// back too. A truncatedLength of 0 empties the file in MainEmptied and is unused wherever the
// change is not truncated.
INSTANTIATE_TEST_SUITE_P (
    Changes, ChangedFile,
    ::testing::Values (ChangeCase { "Unchanged", 0, FileChange::none, 0, true },
                       ChangeCase { "MainRewrittenWithTheSameBytes", 0, FileChange::rewrittenAlike, 0, true },
                       ChangeCase { "MainEmptied", 0, FileChange::truncated, 0, false },
                       ChangeCase { "MainCutToHeaderAndChecksum", 0, FileChange::truncated, 34, false },
                       ChangeCase { "MainCutToOneByteOfRecords", 0, FileChange::truncated, 35, false },
                       ChangeCase { "MainCutInHalf", 0, FileChange::truncated, SIZE_MAX, false },
                       ChangeCase { "MainGrownByARecord", 0, FileChange::grownByARecord, 0, false },
                       ChangeCase { "MainOfAnotherVersion", 0, FileChange::otherVersion, 0, false },
                       ChangeCase { "MainOfAnotherModel", 0, FileChange::otherModelsTag, 0, false },
                       ChangeCase { "MainWithABadChecksum", 0, FileChange::damagedRecord, 0, false },
                       ChangeCase { "MainOfRandomBytes", 0, FileChange::randomBytesOfTheSameLength, 0, false },
                       ChangeCase { "MainReplacedByAFolder", 0, FileChange::replacedByAFolder, 0, false },
                       ChangeCase { "MainReplacedByAPipe", 0, FileChange::replacedByAPipe, 0, false },
                       ChangeCase { "MainRemoved", 0, FileChange::removed, 0, false },
                       ChangeCase { "UsbCutInHalf", 1, FileChange::truncated, SIZE_MAX, false },
                       ChangeCase { "UsbOfAnotherVersion", 1, FileChange::otherVersion, 0, false },
                       ChangeCase { "UsbWithABadChecksum", 1, FileChange::damagedRecord, 0, false },
                       ChangeCase { "UsbReplacedByAPipe", 1, FileChange::replacedByAPipe, 0, false }),
    [] (const ::testing::TestParamInfo<ChangeCase>& info) { return std::string (info.param.name); });

//==============================================================================
// A quit while the transfer waits without limit: the main component cancels
// it and wakes it with a zeroed response from the message thread.
TEST_F (FirmwareTransferTest, CancelEndsATransferBlockedInAWaitWithoutLimit)
{
    makeControllerWithRecords (8, 2, 4);
    // Command 5 is the start plus four records, so it ends the first group, where the wait has no
    // limit and silence alone would never end it.
    port->loseCommands ({ 5 }); // the end of the first group is never answered

    FirmwareTransfer transfer (*port, probed[0], probed[1]);
    // Starts as true, so the false expected below can only have come from run.
    bool succeeded = true;
    std::thread updateThread ([&] { succeeded = transfer.run(); });

    // Makes sure the cancel arrives during the wait. Without it the cancel might come before the
    // first command, which is what the next test covers.
    port->waitUntilBlockedForever();
    // Cancelling goes before waking, so the update thread finds the cancel already in place when
    // its wait returns.
    transfer.cancel();
    port->wakeWithZeroedResponse();
    // succeeded is a plain bool written by the other thread; it may be read only after the join.
    updateThread.join();

    EXPECT_FALSE (succeeded);
    EXPECT_EQ (port->commands.size(), 5u);
    expectFailedWithoutUsbFile();
}

TEST_F (FirmwareTransferTest, CancelledTransferSendsNoFurtherCommand)
{
    makeControllerWithRecords (8, 2, 4);
    FirmwareTransfer transfer (*port, probed[0], probed[1]);
    // A cancel given before run has to last: run must not clear it when it starts. The updating
    // screen still appears and is followed by the failed one.
    transfer.cancel();

    EXPECT_FALSE (transfer.run());
    EXPECT_TRUE (port->commands.empty());
    EXPECT_EQ (port->screens, (std::vector<int> { SCREEN_UPDATING, SCREEN_FAILED }));
}

} // namespace
