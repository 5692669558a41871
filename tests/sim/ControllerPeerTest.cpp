/*
 * Drives the simulated controller the way an updater on the host would and checks each answer it
 * gives. HostDriver writes output reports into the peer; the peer reports its answers, restarts
 * and removal to a FakeDeviceLink, from which the driver takes the next event. A file is opened by
 * a start command and then sent record by record, with the codes F8, F9, FB and FC marking the
 * start, a record, the end of a group and the end of the file. Fault settings bend single steps of
 * that exchange, and the later tests cover restarts and the threads on which answers are sent.
 * Peers are detached before the link they report to goes away.
 */
#include "HostDriver.h"

#include <chrono>
#include <string>
#include <thread>

using namespace kvxsim;
using namespace kvxsim::test;

namespace
{

// Latency is set to 0 first, so answers come without delay unless the options name another value.
// The option text goes through parseDeviceDescription, and only its options are taken over; the
// revision stays the one passed in.
DeviceDescription controllerDescription (const std::string& options = "", uint16_t revision = 0x0102)
{
    DeviceDescription description;
    description.productId = 0xB3E5;
    description.revision = revision;
    description.options["latency_us"] = "0";

    if (! options.empty())
    {
        DeviceDescription parsed;
        EXPECT_TRUE (parseDeviceDescription ("B3E5:" + options, parsed)) << options;

        for (const auto& [key, value] : parsed.options)
            description.options[key] = value;
    }

    return description;
}

// Extra bytes make a short last record: 37 records and 5 bytes are sent as 38 records. Different
// seeds give the two files different content, so mixing them up would show.
std::vector<uint8_t> payloadOfRecords (size_t records, size_t extraBytes = 0, uint8_t seed = 1)
{
    return updfile::samplePayload (records * RECORD_SIZE + extraBytes, seed);
}

// Holds one peer with the link and driver around it. The link is declared first and so destroyed
// last, because the peer and the driver both refer to it. Tests that make further peers of their
// own have to detach them themselves.
struct PeerFixture : public ::testing::Test
{
    void plug (const std::string& options = "", uint16_t revision = 0x0102)
    {
        peer = makeSimPeer (controllerDescription (options, revision), link);
        host = std::make_unique<HostDriver> (*peer, link);
    }

    void TearDown() override
    {
        // The peer is null if a test never called plug or has moved the peer away.
        if (peer != nullptr)
            peer->detach();
    }

    FakeDeviceLink link;
    std::unique_ptr<SimPeer> peer;
    std::unique_ptr<HostDriver> host;
};

} // namespace

//==============================================================================
TEST_F (PeerFixture, WholeUpdateStoresBothImagesAndRestartsWithTheNextRevision)
{
    plug ("restart_ms=0");
    EXPECT_EQ (peer->state(), "idle");

    // 37 whole records and a short one for MAIN, 20 records for USB, groups of 16.
    const auto mainPayload = payloadOfRecords (37, 5, 1);
    const auto usbPayload = payloadOfRecords (20, 0, 2);

    // The 38 records of MAIN bring FB at records 16 and 32 and FC at 38, and the 20 of USB bring
    // FB at 16 and FC at 20. With the F8 for the start that makes 39 and 21 codes.
    EXPECT_EQ (host->sendFile (1, mainPayload),
               "F8 F9 F9 F9 F9 F9 F9 F9 F9 F9 F9 F9 F9 F9 F9 F9 FB F9 F9 F9 F9 F9 F9 F9 F9 F9 F9 F9 F9 F9 F9 F9 FB F9 F9 F9 F9 F9 FC");
    EXPECT_EQ (peer->state(), "receiving");
    EXPECT_EQ (host->sendFile (2, usbPayload), "F8 F9 F9 F9 F9 F9 F9 F9 F9 F9 F9 F9 F9 F9 F9 F9 FB F9 F9 F9 FC");

    // The restart is an event of its own after the last answer, not an input report. Since
    // restart_ms is 0 it is due as soon as the USB file has ended.
    const Answer restart = host->nextEvent();
    ASSERT_TRUE (restart.arrived);
    EXPECT_FALSE (restart.isInput);
    const auto events = link.eventsSoFar();
    EXPECT_EQ (events.back().kind, FakeDeviceLink::Event::Kind::restart);
    EXPECT_EQ (events.back().revision, 0x0103);

    // MAIN ends in a short record, so the stored image is compared with what expectedImage derives
    // from the payload, not with the payload itself.
    EXPECT_EQ (peer->receivedImage (1), updfile::expectedImage (mainPayload));
    EXPECT_EQ (peer->receivedImage (2), updfile::expectedImage (usbPayload));
    // Only 1 and 2 are file numbers; others give an empty image instead of an error.
    EXPECT_TRUE (peer->receivedImage (0).empty());
    EXPECT_TRUE (peer->receivedImage (3).empty());
    EXPECT_EQ (peer->state(), "done");
}

TEST_F (PeerFixture, AnswersCarryFileNumberGroupSizeAndDifferFromEachOther)
{
    // A group size of 300 needs both bytes of its field: 300 is 0x012C, sent as 2C 01.
    plug ("group=300");

    const Answer started = host->exchange (HostDriver::startCommand (2, 3));
    ASSERT_EQ (started.report.size(), OUTPUT_REPORT_BYTES);
    EXPECT_EQ (started.report[0], 0); // report id
    EXPECT_EQ (started.report[1], 0xF8);
    EXPECT_EQ (started.report[2], 2);    // file number
    EXPECT_EQ (started.report[3], 0x2C); // 300, little-endian
    EXPECT_EQ (started.report[4], 0x01);

    // A start that is repeated gets an answer the host can tell from the first.
    const Answer again = host->exchange (HostDriver::startCommand (2, 3));
    EXPECT_EQ (again.code, 0xF8);
    EXPECT_NE (again.report, started.report);
}

TEST_F (PeerFixture, WithoutTheSequenceByteARepeatedAnswerIsTheSameReport)
{
    plug ("group=300:sequence=0");

    const Answer started = host->exchange (HostDriver::startCommand (2, 3));
    const Answer again = host->exchange (HostDriver::startCommand (2, 3));
    EXPECT_EQ (started.code, 0xF8);
    // Byte 5 is the one that otherwise changes between repeated answers. With sequence=0 it stays
    // 0, and two equal starts give identical reports.
    EXPECT_EQ (started.report[5], 0);
    EXPECT_EQ (again.report, started.report);
}

//==============================================================================
struct GroupingCase
{
    // A group size, a number of whole records, and the codes that sending them must bring, as
    // joined by sendFile.
    uint16_t groupSize;
    size_t records;
    const char* answers;
};

class GroupingTest : public PeerFixture, public ::testing::WithParamInterface<GroupingCase>
{
};

TEST_P (GroupingTest, EndsGroupsAndTheFileWhereTheUpdaterExpects)
{
    const auto& param = GetParam();
    plug ("group=" + std::to_string (param.groupSize));
    // Only whole records are used, so the stored image must equal the payload byte for byte.
    const auto payload = payloadOfRecords (param.records);

    EXPECT_EQ (host->sendFile (1, payload), param.answers);
    EXPECT_EQ (peer->receivedImage (1), payload);
    // MAIN alone does not finish an update.
    EXPECT_EQ (peer->state(), "receiving");
}

// Where a group and the file end on the same record, FC wins over FB. For groups of 3 and 7
// records, FB comes at records 3 and 6 and FC at 7; with 6 records the last answer is FC alone.
INSTANTIATE_TEST_SUITE_P (Groups, GroupingTest,
                          ::testing::Values (GroupingCase { 16, 1, "F8 FC" },                   // n = 1
                                             GroupingCase { 8, 5, "F8 F9 F9 F9 F9 FC" },        // G > n
                                             GroupingCase { 5, 5, "F8 F9 F9 F9 F9 FC" },        // G = n: file end, not group end
                                             GroupingCase { 1, 4, "F8 FB FB FB FC" },           // G = 1
                                             GroupingCase { 3, 6, "F8 F9 F9 FB F9 F9 FC" },     // n = 2G
                                             GroupingCase { 3, 7, "F8 F9 F9 FB F9 F9 FB FC" }), // a short last group
                          [] (const ::testing::TestParamInfo<GroupingCase>& info) {
                              // Builds names such as GroupOf3Records7. They may hold only letters
                              // and digits and must be unique, so a new row needs a pair of
                              // numbers that is not used yet.
                              return "GroupOf" + std::to_string (info.param.groupSize) + "Records" + std::to_string (info.param.records);
                          });

//==============================================================================
TEST_F (PeerFixture, RefusesADamagedRecordWithPositionZeroAndTakesItsRepeat)
{
    plug();
    const auto payload = payloadOfRecords (3);
    ASSERT_EQ (host->exchange (HostDriver::startCommand (1, 3)).code, 0xF8);
    ASSERT_EQ (host->exchange (HostDriver::recordCommand (1, 1, payload.data())).value, 1);

    // The last argument is what makes this record arrive damaged. It is refused with the usual F9
    // code, so the host can tell only from position 0 that the record was not taken.
    const Answer refused = host->exchange (HostDriver::recordCommand (1, 2, payload.data() + RECORD_SIZE, 0x0100));
    EXPECT_EQ (refused.code, 0xF9);
    EXPECT_EQ (refused.value, 0);

    // A refusal does not move the expected position, so the same record sent intact is taken as
    // number 2 and number 3 then ends the file.
    const Answer taken = host->exchange (HostDriver::recordCommand (1, 2, payload.data() + RECORD_SIZE));
    EXPECT_EQ (taken.code, 0xF9);
    EXPECT_EQ (taken.value, 2);
    EXPECT_EQ (host->exchange (HostDriver::recordCommand (1, 3, payload.data() + 2 * RECORD_SIZE)).code, 0xFC);
    EXPECT_EQ (peer->receivedImage (1), payload);
}

TEST_F (PeerFixture, RefusesRecordsOutOfPlaceOrForAnotherFile)
{
    plug();
    const auto payload = payloadOfRecords (3);
    ASSERT_EQ (host->exchange (HostDriver::startCommand (1, 3)).code, 0xF8);

    // Position 2 first: the answer names the position the controller waits for.
    const Answer outOfPlace = host->exchange (HostDriver::recordCommand (1, 2, payload.data()));
    EXPECT_EQ (outOfPlace.code, 0xF9);
    EXPECT_EQ (outOfPlace.value, 1);

    // The position would be the right one, but file 2 was never started. The answer carries 0
    // here, where a record of the right file out of place gets the awaited position.
    const Answer otherFile = host->exchange (HostDriver::recordCommand (2, 1, payload.data()));
    EXPECT_EQ (otherFile.code, 0xF9);
    EXPECT_EQ (otherFile.value, 0);

    // Neither refused record may leave any bytes behind in either image.
    EXPECT_TRUE (peer->receivedImage (1).empty());
    EXPECT_TRUE (peer->receivedImage (2).empty());
}

TEST_F (PeerFixture, IgnoresCommandsItCannotActOn)
{
    plug();
    const auto payload = payloadOfRecords (1);

    host->write (HostDriver::recordCommand (1, 1, payload.data())); // no file started
    host->write (HostDriver::startCommand (3, 1));                  // no such file
    host->write (HostDriver::startCommand (1, 0));                  // nothing to send
    std::array<uint8_t, OUTPUT_REPORT_BYTES> unknown {};
    unknown[1] = 0x42;
    host->write (unknown);

    // The bytes after the first would be a start of file 1, so only the report id 5 in place of 0
    // can be the reason to ignore it.
    const uint8_t wrongReportId[OUTPUT_REPORT_BYTES] = { 5, 0xF0, 1, 1 };
    peer->onOutputReport (wrongReportId, sizeof (wrongReportId));
    const uint8_t shortReport[3] = { 0, 0xF0, 1 };
    peer->onOutputReport (shortReport, sizeof (shortReport)); // count reads as 0
    peer->onOutputReport (nullptr, 0);

    // Reports are handled in order, so the first answer belongs to this start.
    const Answer answer = host->exchange (HostDriver::startCommand (1, 1));
    EXPECT_EQ (answer.code, 0xF8);
    // A single event shows that none of the reports above was answered, not even late.
    EXPECT_EQ (link.eventsSoFar().size(), 1u);
    EXPECT_EQ (peer->state(), "receiving");
}

//==============================================================================
TEST_F (PeerFixture, NoAnswerSilencesFromTheNthReportOn)
{
    plug();
    // Counting starts with the reports after the fault is set: the start is the first and is
    // answered, and the first record is the second and meets silence.
    ASSERT_TRUE (peer->setFault ("no_answer", "2"));

    EXPECT_EQ (host->exchange (HostDriver::startCommand (1, 4)).code, 0xF8);
    const auto payload = payloadOfRecords (4);
    host->write (HostDriver::recordCommand (1, 1, payload.data()));
    host->write (HostDriver::recordCommand (1, 1, payload.data()));

    ASSERT_TRUE (peer->setFault ("clear", ""));
    const Answer afterClear = host->exchange (HostDriver::startCommand (1, 4));
    EXPECT_EQ (afterClear.code, 0xF8);
    // The two events are the answers to the first start and to the one after the clear. The
    // answers to the silenced records were dropped, not merely held back.
    EXPECT_EQ (link.eventsSoFar().size(), 2u);

    // Silenced reports are not taken in either.
    EXPECT_TRUE (peer->receivedImage (1).empty());
}

TEST_F (PeerFixture, NoAnswerWithoutCountStartsAtOnce)
{
    plug ("no_answer=1");
    host->write (HostDriver::startCommand (1, 4));
    ASSERT_TRUE (peer->setFault ("clear", ""));
    // The file number tells which start was answered: 2 belongs to the one written after the
    // clear, while the silenced one named file 1.
    EXPECT_EQ (host->exchange (HostDriver::startCommand (2, 4)).report[2], 2);
    EXPECT_EQ (link.eventsSoFar().size(), 1u);
}

TEST_F (PeerFixture, WrongCodeReplacesTheNthAnswerOnly)
{
    plug();
    ASSERT_TRUE (peer->setFault ("wrong_code", "2"));
    const auto payload = payloadOfRecords (3);

    EXPECT_EQ (host->exchange (HostDriver::startCommand (1, 3)).code, 0xF8);
    // The start got the first answer, so this record gets the second, with FE in place of F9.
    EXPECT_EQ (host->exchange (HostDriver::recordCommand (1, 1, payload.data())).code, 0xFE);
    // Record 2 is accepted at its place, which shows that record 1 was stored although its answer
    // carried the wrong code.
    EXPECT_EQ (host->exchange (HostDriver::recordCommand (1, 2, payload.data() + RECORD_SIZE)).code, 0xF9);
}

TEST_F (PeerFixture, WrongPositionMakesTheUpdaterSendTheRecordAgain)
{
    plug ("group=4");
    ASSERT_TRUE (peer->setFault ("wrong_position", "2"));
    const auto payload = payloadOfRecords (3);

    // The second record is answered with position 3 and refused; its repeat is taken.
    EXPECT_EQ (host->sendFile (1, payload), "F8 F9 F9 F9 FC");
    EXPECT_EQ (peer->receivedImage (1), payload);
}

TEST_F (PeerFixture, WrongPositionOnAGroupEndIsAnAnswerTheUpdaterFailsOn)
{
    plug ("group=2:wrong_position=2");
    // The second record ends a group of two and would bring FB. The fault puts an F9 with a wrong
    // position in its place, and sendFile goes no further, so no codes for the last two records
    // follow.
    EXPECT_EQ (host->sendFile (1, payloadOfRecords (4)), "F8 F9 F9");
}

TEST_F (PeerFixture, GroupSizeZeroIsAnnouncedButNeverDividesAnything)
{
    // The size can become zero through the fault or through the option, and both must behave
    // alike. Each round uses its own link and peer so that nothing carries over.
    for (const std::string setup : { "group0", "option" })
    {
        FakeDeviceLink ownLink;
        auto zeroPeer = makeSimPeer (controllerDescription (setup == "option" ? "group=0" : ""), ownLink);

        if (setup == "group0")
        {
            ASSERT_TRUE (zeroPeer->setFault ("group0", ""));
        }

        HostDriver driver (*zeroPeer, ownLink);
        const Answer started = driver.exchange (HostDriver::startCommand (1, 3));
        EXPECT_EQ (started.code, 0xF8) << setup;
        EXPECT_EQ (started.value, 0) << setup;

        // A host that carried on regardless meets one endless group.
        const auto payload = payloadOfRecords (3);
        EXPECT_EQ (driver.exchange (HostDriver::recordCommand (1, 1, payload.data())).code, 0xF9);
        EXPECT_EQ (driver.exchange (HostDriver::recordCommand (1, 2, payload.data() + RECORD_SIZE)).code, 0xF9);
        // The end of the file is still found, since it depends on the number of records and not on
        // the group size.
        EXPECT_EQ (driver.exchange (HostDriver::recordCommand (1, 3, payload.data() + 2 * RECORD_SIZE)).code, 0xFC);
        zeroPeer->detach();
    }
}

TEST_F (PeerFixture, UnplugsAfterTheKthReportInsteadOfAnsweringIt)
{
    plug ("group=2");
    // Counting from here, the start is report 1, the first record 2 and the second record 3. That
    // last one triggers the removal.
    ASSERT_TRUE (peer->setFault ("unplug_after", "3"));
    const auto payload = payloadOfRecords (4);

    EXPECT_EQ (host->exchange (HostDriver::startCommand (1, 4)).code, 0xF8);
    EXPECT_EQ (host->exchange (HostDriver::recordCommand (1, 1, payload.data())).code, 0xF9);
    // The third report ends a group: the updater waits without limit and sees the removal.
    const Answer gone = host->exchange (HostDriver::recordCommand (1, 2, payload.data() + RECORD_SIZE));
    ASSERT_TRUE (gone.arrived);
    EXPECT_FALSE (gone.isInput);
    EXPECT_EQ (link.eventsSoFar().back().kind, FakeDeviceLink::Event::Kind::unplug);
    // Only the first record was stored; the report that triggers the removal is not taken in.
    EXPECT_EQ (peer->receivedImage (1).size(), RECORD_SIZE);

    // A device that has left takes nothing more.
    host->write (HostDriver::startCommand (1, 4));
    peer->detach();
    // Two answers and one unplug: neither the start written afterwards nor the detach adds an
    // event.
    EXPECT_EQ (link.eventsSoFar().size(), 3u);
}

TEST_F (PeerFixture, LatencyDelaysEachAnswerByBothDirections)
{
    plug();
    // The delay applies to each direction: 20000 us there and 20000 us back make the 40000 us
    // expected below.
    ASSERT_TRUE (peer->setFault ("latency_us", "20000"));

    const auto written = std::chrono::steady_clock::now();
    EXPECT_EQ (host->exchange (HostDriver::startCommand (1, 1)).code, 0xF8);
    // A lower bound only: the answer cannot come before the report went there and back.
    EXPECT_GE (std::chrono::steady_clock::now() - written, std::chrono::microseconds (40000));
}

// Without latency the answer is sent before the write returns, on the
// writer's thread; with latency the worker sends it when it is due.
TEST_F (PeerFixture, AnswersOnTheWritersThreadOnlyWithoutLatency)
{
    plug();
    const auto writer = std::this_thread::get_id();

    host->write (HostDriver::startCommand (1, 3));
    // The events are read without any waiting, so the answer must already be there when write
    // returns.
    const auto atOnce = link.eventsSoFar();
    ASSERT_EQ (atOnce.size(), 1u);
    EXPECT_EQ (atOnce[0].report[1], 0xF8);
    EXPECT_EQ (atOnce[0].thread, writer);
    // Takes the first answer off the driver's queue; otherwise the exchange below would return it
    // in place of its own.
    ASSERT_TRUE (host->nextEvent().arrived);

    ASSERT_TRUE (peer->setFault ("latency_us", "2000"));
    EXPECT_EQ (host->exchange (HostDriver::startCommand (2, 3)).code, 0xF8);
    const auto later = link.eventsSoFar();
    ASSERT_EQ (later.size(), 2u);
    EXPECT_EQ (later[1].report[2], 2);
    EXPECT_NE (later[1].thread, writer);
}

TEST_F (PeerFixture, ARestartDueAtTheFileEndWaitsForTheAnswerAWriterIsSending)
{
    // Without latency the file end's answer goes out on the writer's thread,
    // and the restart it schedules is due at once. A report written while
    // that answer is under way wakes the worker, which must still leave the
    // restart until the answer is out.
    plug ("restart_ms=0");
    bool wokeWorker = false;

    link.beforeInput = [&] (const std::vector<uint8_t>& report) {
        // Acts on the first FC only. The size is checked before byte 1 is read, and the flag keeps
        // the answer to the nested write from setting this off again.
        if (wokeWorker || report.size() < 2 || report[1] != 0xFC)
            return;

        wokeWorker = true;
        // This runs inside the sending of the FC answer. The pause of 100 ms then gives the
        // awakened worker time to send the restart too early, if it were going to.
        host->write (HostDriver::startCommand (1, 1));
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    };

    EXPECT_EQ (host->sendFile (2, payloadOfRecords (1)), "F8 FC");
    EXPECT_TRUE (wokeWorker);

    const Answer restarted = host->nextEvent();
    ASSERT_TRUE (restarted.arrived);
    EXPECT_FALSE (restarted.isInput);
    // The report written meanwhile meets the new firmware.
    EXPECT_EQ (host->nextEvent().code, 0xF8);
}

TEST_F (PeerFixture, RefusesUnknownKindsAndBadArguments)
{
    plug();

    struct Case
    {
        const char* kind;
        const char* argument;
        bool accepted;
    };

    // The rows show both edges of the ranges: counts start at 1 and 1000001 is too many, while
    // latency may be 0 but not 10000001. A removal and a latency need a number; group0 and clear
    // take none. The accepted "clear" must stay behind the other accepted rows, because faults
    // such as no_answer would otherwise still be active in the exchange after the loop.
    const Case cases[] = {
        { "no_answer", "", true },
        { "no_answer", "3", true },
        { "no_answer", "0", false },
        { "no_answer", "-1", false },
        { "no_answer", "1000001", false },
        { "no_answer", "99999999999", false },
        { "wrong_code", "", true },
        { "wrong_code", "x", false },
        { "wrong_position", "7", true },
        { "wrong_position", " 7", false },
        { "group0", "", true },
        { "group0", "1", false },
        { "unplug_after", "", false },
        { "unplug_after", "5", true },
        { "latency_us", "0", true },
        { "latency_us", "", false },
        { "latency_us", "10000001", false },
        { "clear", "", true },
        { "clear", "now", false },
        { "reboot", "", false },
        { "open", "", false },
        { "", "", false },
        { "NO_ANSWER", "", false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (peer->setFault (c.kind, c.argument), c.accepted) << c.kind << ":" << c.argument;
    }

    // The last accepted settings were cleared: the device answers at once.
    EXPECT_EQ (host->exchange (HostDriver::startCommand (1, 1)).code, 0xF8);
}

//==============================================================================
TEST_F (PeerFixture, RestartRevisionFollowsOptions)
{
    struct Case
    {
        std::string options;
        uint16_t revision;
        uint16_t expected;
    };

    // The next revision counts as decimal digits held in hex: 0199 becomes 0200, and 9999 has no
    // successor and stays. 01A0 holds a digit that is not decimal and is just raised by one to
    // 01A1. The next_rev option overrides all this and is read as hex.
    const Case cases[] = {
        { "", 0x0102, 0x0103 },
        { "", 0x0199, 0x0200 },
        { "", 0x9999, 0x9999 },
        { "", 0x01A0, 0x01A1 },
        { "next_rev=0A10", 0x0102, 0x0A10 },
    };

    for (const auto& c : cases)
    {
        FakeDeviceLink ownLink;
        // The colon is added only between two options, so that an empty list does not start with a
        // separator.
        auto restarting = makeSimPeer (controllerDescription (c.options + (c.options.empty() ? "" : ":") + "restart_ms=0", c.revision), ownLink);
        HostDriver driver (*restarting, ownLink);
        // The USB file alone is enough to bring on the restart; MAIN need not have been sent.
        ASSERT_EQ (driver.sendFile (2, payloadOfRecords (1)), "F8 FC");

        const Answer restart = driver.nextEvent();
        ASSERT_TRUE (restart.arrived);
        ASSERT_FALSE (restart.isInput);
        EXPECT_EQ (ownLink.eventsSoFar().back().revision, c.expected) << c.options << " " << c.revision;
        restarting->detach();
    }
}

TEST_F (PeerFixture, RestartsOnlyAfterTheUsbFileAndNotWhenTurnedOff)
{
    for (const bool restartOn : { true, false })
    {
        FakeDeviceLink ownLink;
        auto device = makeSimPeer (controllerDescription (restartOn ? "restart_ms=0" : "restart=0:restart_ms=0"), ownLink);
        HostDriver driver (*device, ownLink);

        ASSERT_EQ (driver.sendFile (1, payloadOfRecords (2)), "F8 F9 FC");
        ASSERT_EQ (driver.sendFile (2, payloadOfRecords (1)), "F8 FC");

        // A due restart comes before any later report is handled, so the
        // answer to this start shows whether one happened.
        const Answer next = driver.exchange (HostDriver::startCommand (1, 1));
        // With restarts on, the next event is the restart itself and not an input report. With
        // them off, it is the F8 for this start.
        EXPECT_EQ (next.isInput, ! restartOn);

        const auto events = ownLink.eventsSoFar();
        size_t restarts = 0;

        for (const auto& event : events)
            restarts += event.kind == FakeDeviceLink::Event::Kind::restart ? 1 : 0;

        // One restart in all, although two files ended: the end of MAIN brings none.
        EXPECT_EQ (restarts, restartOn ? 1u : 0u);
        device->detach();
    }
}

TEST_F (PeerFixture, SurvivesABusThatDestroysItFromInsideTheRestart)
{
    // Held by the host while it writes: like the bus, the test destroys the
    // peer only when nobody is calling into it.
    std::mutex hostLock;
    std::mutex lock;
    std::condition_variable destroyed;
    bool gone = false;
    plug ("restart_ms=0");

    link.onRestart = [&] {
        std::unique_ptr<SimPeer> replaced;
        {
            // Waits until sendFile has returned, because the peer must not be destroyed while the
            // host is still inside one of its calls. The test never holds both locks at once, so
            // taking them in this order cannot deadlock with it.
            std::lock_guard<std::mutex> hostDone (hostLock);
            std::lock_guard<std::mutex> held (lock);
            replaced = std::move (peer);
        }
        // Detached and destroyed with neither lock held, from within the callback that the peer's
        // own restart is making. The peer has to cope with ending under its own call.
        replaced->detach();
        replaced.reset();

        // Notified under the lock: the test may destroy the condition as soon as it wakes.
        std::lock_guard<std::mutex> held (lock);
        gone = true;
        destroyed.notify_all();
    };

    {
        std::lock_guard<std::mutex> writing (hostLock);
        ASSERT_EQ (host->sendFile (2, payloadOfRecords (1)), "F8 FC");
    }

    std::unique_lock<std::mutex> held (lock);
    // The flag is checked as well as the notification, so a callback that finished before this
    // wait began is not missed. The limit of 10 seconds turns a hang into a failure.
    ASSERT_TRUE (destroyed.wait_for (held, std::chrono::seconds (10), [&] { return gone; }));
    // The peer was moved out of the fixture, so TearDown finds a null pointer and does not detach
    // it a second time.
    EXPECT_EQ (peer, nullptr);
}

//==============================================================================
TEST (SilentPeerTest, OtherProductsIgnoreEverything)
{
    FakeDeviceLink link;
    DeviceDescription description;
    description.productId = 0xB3E4;
    auto peer = makeSimPeer (description, link);
    // An unknown product still gets a peer and not a null pointer, so callers can treat it like
    // any other device.
    ASSERT_NE (peer, nullptr);

    const auto start = HostDriver::startCommand (1, 1);
    peer->onOutputReport (start.data(), start.size());
    EXPECT_EQ (peer->state(), "idle");
    // Even a fault that the controller accepts is refused here.
    EXPECT_FALSE (peer->setFault ("no_answer", ""));
    EXPECT_TRUE (peer->receivedImage (1).empty());
    peer->detach();
    // Checked after the detach, so neither the start command nor leaving may have caused an event.
    EXPECT_TRUE (link.eventsSoFar().empty());
}
