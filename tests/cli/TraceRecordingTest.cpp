// kvx-update update --record: a session's trace, and its replay.
#include "KvxUpdateFixture.h"

namespace
{
//==============================================================================
// --record: a session's trace, written by the transfer core, replayed by a
// simulated controller against this build.
class RecordedSession : public KvxUpdateTest
{
protected:
    void SetUp() override
    {
        KvxUpdateTest::SetUp();
        traces = juce::File::createTempFile ("kvx-traces");
        ASSERT_TRUE (traces.createDirectory());
        setenv ("KVX_SIM_REPLAY_DIR", traces.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        unsetenv ("KVX_SIM_REPLAY_DIR");
        traces.deleteRecursively();
        KvxUpdateTest::TearDown();
    }

    std::string tracePath (const char* name) const { return traces.getChildFile (name).getFullPathName().toStdString(); }

    // The trace's lines as JSON objects.
    std::vector<juce::var> traceLines (const char* name) const
    {
        return jsonLines (traces.getChildFile (name).loadFileAsString().toStdString());
    }

    // The data of the commands recorded, in order.
    std::vector<std::string> commandsOf (const char* name) const
    {
        std::vector<std::string> commands;

        for (const auto& line : ofType (traceLines (name), "report"))
            if (line["dir"].toString() == "out")
                commands.push_back (line["data"].toString().toStdString());

        return commands;
    }

    HistoryEntry newestEntry() const
    {
        HistoryEntry entry;
        size_t count = 0;
        EXPECT_TRUE (lastHistoryEntry (entry, count));
        return entry;
    }

    juce::File traces;
};

struct ReplayCase
{
    const char* name;
    std::map<std::string, std::string> recordedController;
    int exitCode;
    std::vector<std::string> arguments = {};
};

void PrintTo (const ReplayCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

class ReplayOfARecordedSession : public RecordedSession, public ::testing::WithParamInterface<ReplayCase>
{
};

// A session recorded against a controller, then run again against a simulated
// controller that replays its trace at the recorded times: the same outcome,
// the same commands byte for byte, the same images, and (recorded again) the
// same controller seen from the updater.
TEST_P (ReplayOfARecordedSession, EndsAsTheRecordedOneDid)
{
    const auto& param = GetParam();
    writeR5Files();
    const int recordedId = plug (PRODUCT_R5, 0x0102, param.recordedController);
    auto arguments = param.arguments;
    arguments.insert (arguments.begin(), { "update", "DIR" });
    const auto withTrace = [&] (const char* name) {
        auto all = arguments;
        all.insert (all.end(), { "--record", tracePath (name) });
        return all;
    };
    const auto recorded = run (withTrace ("recorded.jsonl"));
    ASSERT_EQ (recorded.exitCode, param.exitCode) << recorded.err;
    const auto recordedEntry = newestEntry();
    const auto recordedImage = bus.peer (recordedId)->receivedImage (FILE_NUMBER_MAIN);

    bus.reset();
    const int replayId = plug (PRODUCT_R5, 0x0102, { { "replay", "recorded.jsonl" } });
    const auto replayed = run (withTrace ("replayed.jsonl"));
    const auto replayedEntry = newestEntry();

    EXPECT_EQ (replayed.exitCode, recorded.exitCode) << replayed.err;
    EXPECT_EQ (replayed.err, recorded.err);
    EXPECT_EQ (replayedEntry.outcome, recordedEntry.outcome);
    EXPECT_EQ (replayedEntry.cause, recordedEntry.cause);
    EXPECT_EQ (replayedEntry.answerCode, recordedEntry.answerCode);
    EXPECT_EQ (replayedEntry.reachedFile, recordedEntry.reachedFile);
    EXPECT_EQ (replayedEntry.reachedRecord, recordedEntry.reachedRecord);
    EXPECT_EQ (replayedEntry.versionAfter, recordedEntry.versionAfter);
    EXPECT_EQ (bus.peer (replayId)->state(), "replay-done");

    const auto commands = commandsOf ("recorded.jsonl");
    EXPECT_FALSE (commands.empty());
    EXPECT_EQ (commandsOf ("replayed.jsonl"), commands);
    EXPECT_EQ (bus.peer (replayId)->receivedImage (FILE_NUMBER_MAIN), recordedImage);

    if (param.exitCode == EXIT_DONE)
        expectImagesReceived (replayId, true);

    // Each trace starts with its header and ends with the outcome the history has.
    for (const char* name : { "recorded.jsonl", "replayed.jsonl" })
    {
        SCOPED_TRACE (name);
        const auto lines = traceLines (name);
        ASSERT_GE (lines.size(), 2u);
        EXPECT_EQ (lines.front()["type"].toString(), "kvx-trace");
        EXPECT_EQ (lines.back()["type"].toString(), "outcome");
        EXPECT_EQ (lines.back()["outcome"].toString().toStdString(), recordedEntry.outcome);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Outcomes, ReplayOfARecordedSession,
    ::testing::Values (ReplayCase { "VerifiedAfterTheRestart", {}, EXIT_DONE },
                       ReplayCase { "RecordSentAgain", { { "wrong_position", "3" } }, EXIT_DONE },
                       ReplayCase { "TimedOut", { { "no_answer", "5" } }, EXIT_FAILED_NO_ANSWER },
                       ReplayCase { "WrongAnswer", { { "wrong_code", "8" } }, EXIT_FAILED_WRONG_ANSWER },
                       ReplayCase { "Removed", { { "unplug_after", "12" } }, EXIT_FAILED_CONTROLLER_REMOVED },
                       ReplayCase { "NeverBack", { { "restart", "0" } }, EXIT_NOT_BACK, { "--restart-timeout", "1" } }),
    [] (const ::testing::TestParamInfo<ReplayCase>& info) { return std::string (info.param.name); });

// A session replayed with update files that differ from the recorded ones: the
// controller answers up to the first command that differs and names it, so
// the update stops right there.
TEST_F (RecordedSession, ReplayStopsAtTheFirstCommandThatDiffers)
{
    constexpr int GROUP = 8; // the fixture's controllers
    writeR5Files();
    plug (PRODUCT_R5, 0x0102, { { "restart", "0" } });
    ASSERT_EQ (run ({ "update", "DIR", "--restart-timeout", "0", "--record", tracePath ("recorded.jsonl") }).exitCode, EXIT_DONE);

    const struct
    {
        const char* name;
        int fileIndex;
        size_t changedByte; // in the file's records
        int commandNumber;  // counted from 1: MAIN's start, its records, USB's start, ...
        int exitCode;
    } cases[] = {
        // The third USB record, not a group's end: the updater waits 2 s for its answer.
        { "a USB record", FILE_INDEX_USB, 2 * 26 + 5, 1 + MAIN_RECORDS + 1 + 3, EXIT_FAILED_NO_ANSWER },
        // The second MAIN record.
        { "a MAIN record", FILE_INDEX_MAIN, 26 + 20, 1 + 2, EXIT_FAILED_NO_ANSWER },
    };
    static_assert (3 % GROUP != 0 && 2 % GROUP != 0, "no changed record ends a group");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeR5Files();
        auto changed = c.fileIndex == FILE_INDEX_MAIN ? mainPayload : usbPayload;
        changed[c.changedByte] ^= 0x5A;
        writeFile (c.fileIndex, updfile::makeUpdateFile (filesForModel (MODEL_R5)->tag[c.fileIndex], "123", changed));

        bus.reset();
        const int replayId = plug (PRODUCT_R5, 0x0102, { { "replay", "recorded.jsonl" }, { "replay_speed", "0" } });
        const auto replayed = run ({ "update", "DIR", "--restart-timeout", "0" });

        EXPECT_EQ (replayed.exitCode, c.exitCode) << replayed.err;
        const size_t dataByte = CMD_RECORD_OFFSET + c.changedByte % 26;
        EXPECT_EQ (bus.peer (replayId)->state(), "replay-mismatch " + std::to_string (c.commandNumber) + " byte " + std::to_string (dataByte));
        EXPECT_EQ (bus.writtenReportCount (replayId), static_cast<uint64_t> (c.commandNumber));
    }
}

// A trace that cannot be written ends the run before anything is sent, and
// a run that ends before its update begins leaves a file of that name alone.
TEST_F (RecordedSession, TraceThatCannotBeWrittenEndsTheRunFirst)
{
    writeR5Files();
    const int id = plug (PRODUCT_R5, 0x0102);
    ASSERT_TRUE (traces.getChildFile ("a-file").replaceWithText ("kept"));

    const struct
    {
        const char* name;
        std::string path;
        const char* reason;
    } cases[] = {
        { "its folder is missing", tracePath ("missing/trace.jsonl"), "its folder does not exist" },
        { "a folder in its place", traces.getFullPathName().toStdString(), "it is a folder" },
        { "a file in place of its folder", tracePath ("a-file/trace.jsonl"), "its folder does not exist" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = run ({ "update", "DIR", "--record", c.path });
        EXPECT_EQ (result.exitCode, EXIT_RECORD_UNWRITABLE);
        EXPECT_EQ (result.err, "kvx-update: cannot write the trace " + c.path + " (" + c.reason + "); nothing was sent\n");
        EXPECT_TRUE (bus.writtenReports (id).empty());
        HistoryEntry entry;
        size_t entries = 0;
        EXPECT_FALSE (lastHistoryEntry (entry, entries));
    }

    // No controller of the model: nothing began, and the file is as it was.
    bus.reset();
    const auto result = run ({ "update", "DIR", "--record", tracePath ("a-file") });
    EXPECT_EQ (result.exitCode, EXIT_NO_CONTROLLER);
    EXPECT_EQ (traces.getChildFile ("a-file").loadFileAsString(), "kept");
    run ({ "update", "DIR", "--record", tracePath ("new.jsonl") });
    EXPECT_FALSE (traces.getChildFile ("new.jsonl").exists());
}

// What a user hands over names nothing of theirs: no folder (a home's
// folder is named after its user), no path, no user or host name, and every
// line is one JSON object of a known type.
TEST_F (RecordedSession, TraceNamesNothingOfTheUsers)
{
    writeR5Files();
    const auto alice = folder.getChildFile ("home").getChildFile ("alice");
    ASSERT_TRUE (alice.createDirectory());

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.UPD"))
        ASSERT_TRUE (file.copyFileTo (alice.getChildFile (file.getFileName())));

    plug (PRODUCT_R5, 0x0102, { { "restart", "0" } });
    ASSERT_EQ (run ({ "update", alice.getFullPathName().toStdString(), "--restart-timeout", "0", "--record", tracePath ("t.jsonl") }).exitCode, EXIT_DONE);

    const auto text = traces.getChildFile ("t.jsonl").loadFileAsString();
    EXPECT_FALSE (text.contains ("alice")) << "the folder's name in the trace";
    EXPECT_FALSE (text.containsAnyOf ("/\\")) << "a path in the trace";
    EXPECT_FALSE (text.contains ("hid#")) << "a device path in the trace";
    EXPECT_FALSE (text.contains (juce::SystemStats::getComputerName())) << "the host's name in the trace";

    const auto lines = traceLines ("t.jsonl");
    ASSERT_FALSE (lines.empty());
    const auto& header = lines.front();
    EXPECT_EQ (static_cast<int> (header["format"]), 1);
    EXPECT_EQ (header["program"].toString(), "kvx-update");
    EXPECT_FALSE (header.hasProperty ("folder"));
    EXPECT_EQ (header["controller"]["model"].toString(), "KVX-R5");
    EXPECT_EQ (static_cast<int> (header["controller"]["versionBefore"]), 102);
    ASSERT_EQ (header["files"].size(), 2);
    EXPECT_EQ (header["files"][0]["name"].toString(), "KXR5MAIN.UPD");
    EXPECT_EQ (static_cast<int> (header["files"][1]["records"]), USB_RECORDS);

    // Every command and its answer, MAIN and USB, each with its start.
    const auto reports = ofType (lines, "report");
    EXPECT_EQ (reports.size(), 2u * (1 + MAIN_RECORDS + 1 + USB_RECORDS));
    juce::int64 before = 0;

    for (const auto& line : lines)
    {
        const juce::String type = line["type"].toString();
        EXPECT_TRUE (type == "kvx-trace" || type == "report" || type == "device" || type == "outcome") << type;
        EXPECT_GE (static_cast<juce::int64> (line["t"]), before);
        before = static_cast<juce::int64> (line["t"]);
    }
}
} // namespace
