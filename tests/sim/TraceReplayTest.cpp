// A recorded session as the simulated controller replays it: what the trace
// reader takes from a trace and what it refuses, how a replay follows the
// commands written, and a controller answering from a trace through a fake link.
#include "HostDriver.h"
#include "TraceReplay.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <tuple>
#include <unistd.h>
#include <utility>

using namespace kvxsim;
using namespace kvxsim::test;

namespace
{
// The adjacent literals join into one string without a line break, which matters because a trace
// holds one JSON object per line. Versions are written as decimal numbers here, such as 123, and
// tests below expect them back as revisions whose hex digits look the same, 0x0123.
const std::string HEADER = R"({"type":"kvx-trace","format":1,"time":"2026-12-16T20:01:02Z","program":"kvx-update",)"
                           R"("programVersion":"0.7.0.0","folder":"firmware","controller":{"model":"KVX-R5","versionBefore":102},)"
                           R"("files":[{"name":"KXR5MAIN.UPD","tag":"KVX-R5 MAIN     Ver","version":123,"records":2,"checksum":1},)"
                           R"({"name":"KXR5USB.UPD","tag":"KVX-R5 USB      Ver","version":123,"records":0,"checksum":null}]})";

// Builds one report line at a time in microseconds. The hex text goes in unchecked, so a test can
// pass an odd number of digits or letters that are not hex and leave it to the reader to refuse
// them.
std::string report (uint64_t time, const char* direction, const std::string& hex)
{
    return R"({"type":"report","t":)" + std::to_string (time) + R"(,"dir":")" + direction + R"(","hid":0,"data":")" + hex + "\"}";
}

// A negative version leaves the field out altogether, which is how the case of an arrival without
// its version is made.
std::string device (uint64_t time, const char* event, int version = -1)
{
    return R"({"type":"device","t":)" + std::to_string (time) + R"(,"event":")" + event + R"(","hid":0)"
        + (version >= 0 ? ",\"version\":" + std::to_string (version) : std::string()) + "}";
}

// A negative versionAfter is written as null, the form of an outcome for which no version was read
// back.
std::string outcome (uint64_t time, int versionAfter = -1)
{
    return R"({"type":"outcome","t":)" + std::to_string (time) + R"(,"outcome":"failed","cause":"removed","answerCode":null,)"
        + R"("reachedFile":0,"reachedRecord":1,"versionAfter":)" + (versionAfter >= 0 ? std::to_string (versionAfter) : "null")
        + R"(,"durationSeconds":0.010})";
}

// Ends each line with a newline, the last one included. A test that needs a line cut off in the
// middle appends it to the result itself.
std::string lines (std::initializer_list<std::string> each)
{
    std::string text;

    for (const auto& line : each)
        text += line + "\n";

    return text;
}

std::vector<uint8_t> bytesOf (const std::string& hex)
{
    std::vector<uint8_t> bytes;

    // Reads two digits at a time; the bound i + 1 drops a single digit left at the end. std::stoi
    // throws if a pair does not start with a hex digit, so pass valid hex.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back (static_cast<uint8_t> (std::stoi (hex.substr (i, 2), nullptr, 16)));

    return bytes;
}

// 32 data bytes in hex: the code, then the given bytes, then zeros.
std::string command (const std::string& start)
{
    // Pads to 64 digits, which are 32 bytes. The start must not be longer than that, as the
    // subtraction is unsigned and would wrap round.
    return start + std::string (64 - start.size(), '0');
}

// The same bytes as HostDriver::startCommand (1, 2) without the report id: code f0, file 1, then
// the count 2 with its low byte first.
const std::string START_MAIN = command ("f0010200");
// This and the next command have zeros where HostDriver puts the CRC. They serve the reader and
// cursor tests, which compare bytes; the tests with a peer take their commands from
// RecordedUpdate.
const std::string RECORD_1 = command ("f1010100aabbcc");
const std::string RECORD_2 = command ("f1010200ddeeff");
// Bytes 2 and 3 hold 8, low byte first, which HostDriver::sendFile would take as the group size.
const std::string STARTED = command ("f8010800");
// Bytes 2 and 3 echo position 1, the position that RECORD_1 carries.
const std::string RECORD_1_TAKEN = command ("f901010001");
const std::string FILE_ENDED = command ("fc01020002");
} // namespace

//==============================================================================
TEST (TraceReaderTest, RefusesWhatIsNotAWholeTraceAndSaysWhere)
{
    const struct
    {
        const char* name;
        std::string text;
        // The start of the expected reason, so the reader may add detail after it.
        const char* reason;
    } cases[] = {
        { "empty", "", "empty: no trace header" },
        { "blank lines only", "\n\r\n\n", "empty: no trace header" },
        { "not JSON", "hello\n", "line 1: not a trace of this updater (its first line is not JSON)" },
        { "a history line", lines ({ R"({"type":"history","time":"2026-12-16T20:01:02Z","outcome":"done"})" }), "line 1: not a trace of this updater" },
        { "no format", "{\"type\":\"kvx-trace\"}\n", "line 1: the header has no format number" },
        { "a newer format", "{\"type\":\"kvx-trace\",\"format\":2}\n", "line 1: trace format 2 is newer than this build reads (format 1)" },
        { "an older format", "{\"type\":\"kvx-trace\",\"format\":0}\n", "line 1: trace format 0 is not one this build reads" },
        { "nested too deep", "{\"type\":\"kvx-trace\",\"format\":1,\"x\":[[[[[[[[[[1]]]]]]]]]]}\n", "line 1: not a trace of this updater" },
        { "cut short", lines ({ HEADER, report (10, "out", START_MAIN) }) + R"({"type":"report","t":20,"dir":"in","hid":0,"data":"f8)", "line 3: not one JSON object" },
        { "a key twice", lines ({ HEADER, R"({"type":"report","type":"device","t":1,"dir":"out","hid":0,"data":"00"})" }), "line 2: not one JSON object" },
        { "text after the object", lines ({ HEADER, report (1, "out", START_MAIN) + " x" }), "line 2: not one JSON object" },
        { "a second header", lines ({ HEADER, HEADER }), "line 2: a second header" },
        { "no type", lines ({ HEADER, R"({"t":1})" }), "line 2: no line type" },
        { "unknown type", lines ({ HEADER, R"({"type":"note","t":1})" }), "line 2: unknown line type \"note\"" },
        { "no time", lines ({ HEADER, R"({"type":"report","dir":"out","hid":0,"data":"00"})" }), "line 2: no time" },
        { "a negative time", lines ({ HEADER, R"({"type":"report","t":-1,"dir":"out","hid":0,"data":"00"})" }), "line 2: no time" },
        { "a fractional time", lines ({ HEADER, R"({"type":"report","t":1.5,"dir":"out","hid":0,"data":"00"})" }), "line 2: no time" },
        { "time going back", lines ({ HEADER, report (20, "out", START_MAIN), report (19, "in", STARTED) }), "line 3: its time goes back" },
        { "no direction", lines ({ HEADER, R"({"type":"report","t":1,"dir":"up","hid":0,"data":"00"})" }), "line 2: a report without its direction" },
        { "HID number 128", lines ({ HEADER, R"({"type":"report","t":1,"dir":"out","hid":128,"data":"00"})" }), "line 2: a report without its HID number" },
        { "odd hex", lines ({ HEADER, report (1, "out", "f0f") }), "line 2: a report whose data" },
        { "not hex", lines ({ HEADER, report (1, "out", "zz") }), "line 2: a report whose data" },
        { "no data", lines ({ HEADER, report (1, "out", "") }), "line 2: a report whose data" },
        { "too much data", lines ({ HEADER, report (1, "out", std::string (514, 'a')) }), "line 2: a report whose data" },
        { "unknown event", lines ({ HEADER, device (1, "exploded") }), "line 2: unknown device event \"exploded\"" },
        { "arrival without version", lines ({ HEADER, device (1, "arrived") }), "line 2: an arrival without its firmware version" },
        { "a line after the outcome", lines ({ HEADER, outcome (5), report (6, "out", START_MAIN) }), "line 3: a line after the outcome" },
        { "a line too long", lines ({ HEADER, report (1, "out", START_MAIN) + std::string (20000, ' ') }), "line 2: longer than a trace's line can be" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Made anew for each row, so that no reason is carried over from the row before.
        ReplayTrace trace;
        std::string reason;
        EXPECT_FALSE (readReplayTrace (c.text, trace, reason));
        // A search backwards from position 0 can match at the very start alone, which makes this a
        // test for a prefix.
        EXPECT_EQ (reason.rfind (c.reason, 0), 0u) << reason;
    }
}

// Input before the first command, a command that never went out, answers
// after each command, a restart that the arrival or the version read back
// tells, and a removal for good.
TEST (TraceReaderTest, TakesEachCommandWithWhatFollowedIt)
{
    using Kind = ReplayAction::Kind;

    // Delays count from the command before the action, not from the previous action: an answer at
    // 350 to a command at 100 gives 250. A restart is timed from the removal, so a removal at
    // 100030 after a command at 0 gives 100030 and the arrival at 600000 adds just the revision.
    // Without an arrival, the outcome's version supplies it: 123 becomes 0x0123. With neither, the
    // removal stays a removal.
    const struct
    {
        const char* name;
        std::string text;
        std::vector<std::string> commands;
        // Runs parallel to commands, one inner list per command. A command that nothing followed
        // needs an empty inner list, as in the failed write, where the command at 100 is dropped
        // and the one at 200 remains.
        std::vector<std::vector<std::tuple<Kind, uint64_t, uint16_t>>> after; // kind, delay, revision
    } cases[] = {
        { "header only", lines ({ HEADER }), {}, {} },
        { "answers timed from their command",
          lines ({ HEADER, report (5, "in", FILE_ENDED), report (100, "out", START_MAIN), report (350, "in", STARTED),
                   report (400, "out", RECORD_1), report (420, "in", RECORD_1_TAKEN), outcome (500) }),
          { START_MAIN, RECORD_1 },
          { { { Kind::answer, 250, 0 } }, { { Kind::answer, 20, 0 } } } },
        { "a write that failed",
          lines ({ HEADER, report (100, "out", START_MAIN), device (101, "write-failed"), report (200, "out", RECORD_1) }),
          { RECORD_1 },
          { {} } },
        { "a restart told by its arrival",
          "\r\n" + lines ({ HEADER, report (0, "out", RECORD_2), report (30, "in", FILE_ENDED), device (100030, "removed"), device (600000, "arrived", 124), outcome (700000, 124) }),
          { RECORD_2 },
          { { { Kind::answer, 30, 0 }, { Kind::restart, 100030, 0x0124 } } } },
        { "a restart told by the version read back",
          lines ({ HEADER, report (10, "out", RECORD_2), report (40, "in", FILE_ENDED), device (210, "removed"), outcome (900, 123) }),
          { RECORD_2 },
          { { { Kind::answer, 30, 0 }, { Kind::restart, 200, 0x0123 } } } },
        { "removed for good, no outcome",
          lines ({ HEADER, report (10, "out", RECORD_1), device (70, "removed") }),
          { RECORD_1 },
          { { { Kind::removal, 60, 0 } } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ReplayTrace trace;
        std::string reason;
        ASSERT_TRUE (readReplayTrace (c.text, trace, reason)) << reason;
        // Both size checks are fatal, because the loops below index the trace by the sizes of the
        // expected lists.
        ASSERT_EQ (trace.commands.size(), c.commands.size());

        for (size_t i = 0; i < c.commands.size(); ++i)
        {
            EXPECT_EQ (trace.commands[i].data, bytesOf (c.commands[i]));
            ASSERT_EQ (trace.commands[i].after.size(), c.after[i].size()) << "command " << i;

            for (size_t k = 0; k < c.after[i].size(); ++k)
            {
                const auto& action = trace.commands[i].after[k];
                EXPECT_EQ (action.kind, std::get<0> (c.after[i][k]));
                EXPECT_EQ (action.delayMicros, std::get<1> (c.after[i][k]));
                EXPECT_EQ (action.revision, std::get<2> (c.after[i][k]));
            }
        }
    }
}

// A cursor walks the trace's commands in order and compares what is written with the next one. Its
// state gives the number of the command counted from 1 and the first differing byte counted from
// 0.
TEST (ReplayCursorTest, MatchesCommandsByteForByteAndTellsTheFirstThatDiffers)
{
    ReplayTrace trace;
    std::string reason;
    ASSERT_TRUE (readReplayTrace (lines ({ HEADER, report (1, "out", START_MAIN), report (2, "out", RECORD_1) }), trace, reason));

    // Byte 5 of RECORD_1 is bb, and flipping its lowest bit makes it ba. The bytes before it still
    // match, so the mismatch must be reported at exactly 5.
    auto changed = bytesOf (RECORD_1);
    changed[5] ^= 0x01;
    const auto start = bytesOf (START_MAIN);
    const auto first = bytesOf (RECORD_1);

    // A command one byte short matches over bytes 0 to 30 and so differs at byte 31, the first one
    // missing. In the last row f1 meets the recorded f0 at byte 0, and the correct start command
    // written afterwards is refused too, because a mismatch is final.
    const struct
    {
        const char* name;
        std::vector<std::vector<uint8_t>> written;
        // Whether the last write matched; true when the row writes nothing.
        bool lastMatched;
        const char* state;
    } cases[] = {
        { "nothing yet", {}, true, "replaying 0/2" },
        { "the first", { start }, true, "replaying 1/2" },
        { "all of them", { start, first }, true, "replay-done" },
        { "a changed byte", { start, changed }, false, "replay-mismatch 2 byte 5" },
        { "one byte short", { start, std::vector<uint8_t> (first.begin(), first.end() - 1) }, false, "replay-mismatch 2 byte 31" },
        { "one more than recorded", { start, first, start }, false, "replay-mismatch 3 past-end" },
        { "nothing after a mismatch", { changed, start }, false, "replay-mismatch 1 byte 0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ReplayCursor cursor (trace);
        bool matched = true;

        for (const auto& written : c.written)
            matched = cursor.take (written.data(), written.size()) != nullptr;

        EXPECT_EQ (matched, c.lastMatched);
        EXPECT_EQ (cursor.state(), c.state);
    }
}

//==============================================================================
// A trace in a folder of its own, named by KVX_SIM_REPLAY_DIR.
class ReplayPeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/kvx-replay-XXXXXX";
        ASSERT_NE (::mkdtemp (pattern), nullptr);
        folder = pattern;
        // The environment belongs to the whole process, so TearDown takes the variable out again
        // before another test can see it.
        setenv (REPLAY_DIRECTORY_VARIABLE, folder.c_str(), 1);
    }

    void TearDown() override
    {
        // rmdir removes empty folders alone, so the files must go first. A name that was written
        // twice is listed twice, and its second removal simply fails and is ignored.
        for (const auto& name : written)
            std::remove ((folder + "/" + name).c_str());

        ::rmdir (folder.c_str());
        unsetenv (REPLAY_DIRECTORY_VARIABLE);
    }

    void writeTrace (const std::string& name, const std::string& text)
    {
        // An existing file of that name is replaced. The stream is a temporary that closes at the
        // end of this statement, so the text is on disk before a test goes on to parse a
        // description that names it.
        std::ofstream (folder + "/" + name, std::ios::binary) << text;
        written.push_back (name);
    }

    // Parses and builds in one step, so the trace must have been written before. The peer calls
    // the link it is given, so declare the link first in a test and it will outlive the peer.
    static std::unique_ptr<SimPeer> plug (const std::string& options, FakeDeviceLink& link)
    {
        DeviceDescription description;
        std::string reason;
        // Not fatal, because a fatal check cannot be used in a function that returns a value.
        EXPECT_TRUE (parseDeviceDescription ("B3E5@0102:" + options, description, reason)) << reason;
        return makeSimPeer (description, link);
    }

    std::string folder;
    std::vector<std::string> written;
};

// A controller's commands as the updater writes them, with valid CRCs, and
// their data bytes in hex as a trace holds them.
struct RecordedUpdate
{
    RecordedUpdate()
    {
        // Tests compare the received image with this whole vector, so it has to come out as
        // exactly the two records that the start command below announces.
        records = updfile::expectedImage (updfile::samplePayload (2 * RECORD_SIZE, 9));
        // Positions 1 and 2 lie in the same group, as the recorded start answer STARTED gives a
        // group size of 8.
        reports = { HostDriver::startCommand (1, 2), HostDriver::recordCommand (1, 1, records.data()),
                    HostDriver::recordCommand (1, 2, records.data() + RECORD_SIZE) };

        for (const auto& written : reports)
        {
            std::string hex;

            // Starts at 1 to leave out the report id, which a trace does not hold.
            for (size_t i = 1; i < written.size(); ++i)
            {
                char digits[3];
                std::snprintf (digits, sizeof (digits), "%02x", written[i]);
                hex += digits;
            }

            commands.push_back (hex);
        }
    }

    std::vector<uint8_t> records;
    // reports[i] and commands[i] are the same command, once as bytes to write and once as hex for
    // a trace. Keep the two in step.
    std::vector<std::array<uint8_t, OUTPUT_REPORT_BYTES>> reports;
    std::vector<std::string> commands;
};

// Parsing a description already opens and reads the trace it names, so a bad trace is refused here
// and not when the device is plugged.
TEST_F (ReplayPeerTest, DescriptionsNameATraceThatCanBeRead)
{
    writeTrace ("good.jsonl", lines ({ HEADER }));
    writeTrace ("newer.jsonl", "{\"type\":\"kvx-trace\",\"format\":2}\n");

    // The speed is accepted from 0 to 1000 and refused at 1001. A name that starts with a dot is
    // refused as a name, before any talk of a missing file, and "a/b" fails because an option
    // value may not contain a slash.
    const struct
    {
        const char* text;
        bool valid;
        const char* reason; // the start of the reason of a refused replay
    } cases[] = {
        { "B3E5:replay=good.jsonl", true, "" },
        { "B3E5:replay=good.jsonl:replay_speed=0", true, "" },
        { "B3E5:replay=good.jsonl:replay_speed=1000", true, "" },
        { "B3E5:replay=good.jsonl:replay_speed=1001", false, "" },
        { "B3E5:replay=missing.jsonl", false, "replay trace missing.jsonl: no such file in " },
        { "B3E5:replay=newer.jsonl", false, "replay trace newer.jsonl: line 1: trace format 2 is newer than this build reads" },
        { "B3E5:replay=.hidden", false, "replay trace .hidden: a trace is named by its file name alone" },
        { "B3E5:replay=..", false, "replay trace ..: a trace is named by its file name alone" },
        { "B3E5:replay=a/b", false, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        DeviceDescription description;
        std::string reason;
        EXPECT_EQ (parseDeviceDescription (c.text, description, reason), c.valid);
        EXPECT_EQ (reason.rfind (c.reason, 0), 0u) << reason;
    }

    // Without the folder a trace cannot be found, and the reason says where it is looked for.
    unsetenv (REPLAY_DIRECTORY_VARIABLE);
    // New objects, so the reason checked below cannot be one left from the loop. The file
    // good.jsonl is still in the folder, which leaves the unset variable as the sole cause of the
    // refusal.
    DeviceDescription description;
    std::string reason;
    EXPECT_FALSE (parseDeviceDescription ("B3E5:replay=good.jsonl", description, reason));
    EXPECT_NE (reason.find (REPLAY_DIRECTORY_VARIABLE), std::string::npos) << reason;
}

// As fast as possible, every answer goes out on the writer's thread before
// its write returns, so what the controller did is known at once.
TEST_F (ReplayPeerTest, AnswersAsRecordedUntilACommandDiffers)
{
    using Kind = FakeDeviceLink::Event::Kind;
    const RecordedUpdate update;
    const auto& sent = update.commands;
    auto changed = update.reports[1];
    // Index 1 + 9 is data byte 9 behind the report id, which is why the state below reads "byte
    // 9". The byte lies inside the record, as that starts at report byte 5.
    changed[1 + 9] ^= 0x40;

    // The last row writes the correct record after the changed one and still expects a single
    // input, since a replay does not pick up again after a mismatch.
    const struct
    {
        const char* name;
        std::string trace;
        std::vector<std::array<uint8_t, OUTPUT_REPORT_BYTES>> written;
        std::vector<Kind> events;
        const char* state;
        // How many records the peer should have kept. A record counts once the trace answers it,
        // so the rows without that answer expect 0 even though the command matched.
        size_t imageRecords;
    } cases[] = {
        { "answered and restarted",
          lines ({ HEADER, report (10, "out", sent[0]), report (20, "in", STARTED), report (30, "out", sent[1]),
                   report (40, "in", RECORD_1_TAKEN), report (50, "out", sent[2]), report (60, "in", FILE_ENDED),
                   device (70, "removed"), device (80, "arrived", 124) }),
          update.reports,
          { Kind::input, Kind::input, Kind::input, Kind::restart },
          "replay-done",
          2 },
        { "removed for good",
          lines ({ HEADER, report (10, "out", sent[0]), report (20, "in", STARTED), report (30, "out", sent[1]), device (35, "removed") }),
          { update.reports[0], update.reports[1] },
          { Kind::input, Kind::unplug },
          "replay-done",
          0 }, // left instead of taking the record
        { "no answer, as recorded",
          lines ({ HEADER, report (10, "out", sent[0]), report (20, "in", STARTED), report (30, "out", sent[1]), outcome (2000030) }),
          { update.reports[0], update.reports[1] },
          { Kind::input },
          "replay-done",
          0 }, // took no record it did not answer
        { "a command that differs",
          lines ({ HEADER, report (10, "out", sent[0]), report (20, "in", STARTED), report (30, "out", sent[1]), report (40, "in", RECORD_1_TAKEN) }),
          { update.reports[0], changed, update.reports[1] },
          { Kind::input },
          "replay-mismatch 2 byte 9",
          0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeTrace ("case.jsonl", c.trace);
        // A new link for each row, so events from the row before are not counted. It is declared
        // before the peer and is therefore destroyed after it.
        FakeDeviceLink link;
        auto peer = plug ("replay=case.jsonl:replay_speed=0", link);

        for (const auto& report : c.written)
            peer->onOutputReport (report.data(), report.size());

        // Only a restart is left to the peer's worker.
        ASSERT_TRUE (link.waitForEvent (c.events.size() - 1).has_value());
        std::vector<Kind> kinds;

        for (const auto& event : link.eventsSoFar())
            kinds.push_back (event.kind);

        // Compares the whole list, so an extra event recorded by now fails the test as well as a
        // missing one.
        EXPECT_EQ (kinds, c.events);
        EXPECT_EQ (peer->state(), c.state);
        EXPECT_EQ (peer->receivedImage (1), std::vector<uint8_t> (update.records.begin(), update.records.begin() + c.imageRecords * RECORD_SIZE));

        const auto events = link.eventsSoFar();

        if (! events.empty() && events.front().kind == Kind::input)
        {
            auto expected = bytesOf (STARTED);
            // The trace holds the data bytes alone, while a report on the link begins with its id,
            // here 0.
            expected.insert (expected.begin(), 0);
            EXPECT_EQ (events.front().report, expected) << "the recorded answer, behind the report id";
        }

        if (c.events.back() == Kind::restart)
        {
            // The trace's arrival carries version 124, whose digits are read as the hex digits of
            // the revision.
            EXPECT_EQ (events.back().revision, 0x0124);
        }

        peer->detach();
    }
}

// At the recorded times the peer's worker answers; the answers and the
// restart are the same.
TEST_F (ReplayPeerTest, KeepsTheRecordedTimesOnItsWorker)
{
    const RecordedUpdate update;
    const auto& sent = update.commands;
    // No speed is given below, so the recorded gaps apply: each answer comes 1000 microseconds
    // after its command, and the restart 3000 after the last one (5300 - 2300). There is no
    // arrival line, so the revision comes from the outcome's 123.
    writeTrace ("timed.jsonl", lines ({ HEADER, report (100, "out", sent[0]), report (1100, "in", STARTED), report (1200, "out", sent[1]), report (2200, "in", RECORD_1_TAKEN), report (2300, "out", sent[2]), report (3300, "in", FILE_ENDED), device (5300, "removed"), outcome (9100, 123) }));
    FakeDeviceLink link;
    auto peer = plug ("replay=timed.jsonl", link);
    HostDriver host (*peer, link);

    // The index of the report to write and the answer recorded for it.
    const std::pair<size_t, std::string> exchanges[] = { { 0, STARTED }, { 1, RECORD_1_TAKEN }, { 2, FILE_ENDED } };

    for (const auto& [sentIndex, answered] : exchanges)
    {
        // The answer comes from another thread, so the exchange waits for it before the next
        // command is written.
        const Answer answer = host.exchange (update.reports[sentIndex]);
        // Fatal because an answer that is not an input has an empty report, and the begin() + 1
        // below would then be out of range.
        ASSERT_TRUE (answer.isInput);
        EXPECT_EQ (std::vector<uint8_t> (answer.report.begin() + 1, answer.report.end()), bytesOf (answered));
    }

    // Waits for the fourth event. Without this, back() could still be the answer to the last
    // record, as the restart is recorded later by the worker.
    ASSERT_TRUE (host.nextEvent().arrived);
    EXPECT_EQ (link.eventsSoFar().back().kind, FakeDeviceLink::Event::Kind::restart);
    EXPECT_EQ (link.eventsSoFar().back().revision, 0x0123);
    EXPECT_EQ (peer->state(), "replay-done");
    EXPECT_EQ (peer->receivedImage (1), update.records);
    peer->detach();
}

// A trace that changed after the description was checked leaves a device
// that answers nothing and says why it does not replay.
TEST_F (ReplayPeerTest, TraceGoneByThePlugAnswersNothing)
{
    const RecordedUpdate update;
    writeTrace ("gone.jsonl", lines ({ HEADER, report (10, "out", update.commands[0]), report (20, "in", STARTED) }));
    DeviceDescription description;
    std::string reason;
    ASSERT_TRUE (parseDeviceDescription ("B3E5:replay=gone.jsonl:replay_speed=0", description, reason)) << reason;
    // Replaces the trace between the check of the description and the plug. The description itself
    // stays valid, so the peer has to cope with the damaged file when it reads it.
    writeTrace ("gone.jsonl", "damaged\n");

    FakeDeviceLink link;
    // Builds the peer directly, because plug would parse the description again and meet the
    // damaged trace there.
    auto peer = makeSimPeer (description, link);
    peer->onOutputReport (update.reports[0].data(), update.reports[0].size());
    // At speed 0 an answer would have been recorded before the write returned, so an empty list
    // can be checked at once without waiting.
    EXPECT_TRUE (link.eventsSoFar().empty());
    EXPECT_EQ (peer->state(), "replay-refused");
    peer->detach();
}
