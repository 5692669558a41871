// The update history: its lines read back as written, whatever the texts
// hold; damaged lines are refused; two writers at once keep every line whole;
// the file is kept to its newest entries; a history that cannot be written
// says so.
#include "HistoryEntries.h"
#include "record/UpdateHistory.h"
#include "os/HistoryFile.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Compares with EXPECT rather than ASSERT, so one failing entry reports each field that differs.
// The attempt, processId and processStart of the entries are not compared.
void expectSameEntry (const HistoryEntry& read, const HistoryEntry& expected)
{
    EXPECT_EQ (read.timeUtc, expected.timeUtc);
    EXPECT_EQ (read.program, expected.program);
    EXPECT_EQ (read.programVersion, expected.programVersion);
    EXPECT_EQ (read.model, expected.model);
    EXPECT_EQ (read.path, expected.path);
    EXPECT_EQ (read.versionBefore, expected.versionBefore);

    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ (read.files[i].name, expected.files[i].name) << i;
        EXPECT_EQ (read.files[i].tag, expected.files[i].tag) << i;
        EXPECT_EQ (read.files[i].version, expected.files[i].version) << i;
        EXPECT_EQ (read.files[i].records, expected.files[i].records) << i;
        EXPECT_EQ (read.files[i].checksum, expected.files[i].checksum) << i;
    }

    EXPECT_EQ (read.outcome, expected.outcome);
    EXPECT_EQ (read.cause, expected.cause);
    EXPECT_EQ (read.answerCode, expected.answerCode);
    EXPECT_EQ (read.reachedFile, expected.reachedFile);
    EXPECT_EQ (read.reachedRecord, expected.reachedRecord);
    // Equal to within a few units in the last place, so a duration such as 12.345 has to survive
    // its way through decimal text.
    EXPECT_DOUBLE_EQ (read.durationSeconds, expected.durationSeconds);
    EXPECT_EQ (read.versionAfter, expected.versionAfter);
}

// The entry as written, then read back: what is expected of the round trip.
struct RoundTripCase
{
    const char* name;
    HistoryEntry written;
    HistoryEntry read;
};

// For entries that lose nothing on the way: the entry written is also the one expected back. A
// case that changes on the way gives its two entries separately.
RoundTripCase roundTrip (const char* name, HistoryEntry written)
{
    return { name, written, written };
}

std::vector<RoundTripCase> roundTripCases()
{
    std::vector<RoundTripCase> cases;
    cases.push_back (roundTrip ("done", historytest::doneEntry()));

    auto failed = historytest::doneEntry();
    failed.outcome = "failed";
    failed.cause = "wrong-answer";
    failed.answerCode = 0x13;
    failed.reachedFile = 0;
    failed.reachedRecord = 37;
    failed.durationSeconds = 12.345;
    failed.versionAfter = -1; // did not come back: null
    cases.push_back (roundTrip ("failed, not back", failed));

    // Only the time, outcome and cause are set. The time and outcome have to be there, as the
    // parser refuses a line without them; the other fields must come back with their default
    // values.
    auto unknown = HistoryEntry();
    unknown.timeUtc = "2026-01-01T00:00:00Z";
    unknown.outcome = "interrupted";
    unknown.cause = "stopped";
    cases.push_back (roundTrip ("all unknown", unknown));

    auto odd = historytest::doneEntry();
    // Quotes, a backslash, text that looks like an entry of its own, and control characters. The
    // newline matters most: written raw, it would split the entry into two lines of the file.
    odd.files[0].name = "say \"hi\"\\ {\"type\":\"history\"}\n\t\x01\x7F.UPD";
    // Characters of two, three and four UTF-8 bytes. The literal is split before the e because a
    // hex escape takes in as many hex digits as follow it, so \x9Fe would be read as one number.
    odd.files[1].name = "Gr\xC3\xBC\xC3\x9F"
                        "e \xE6\xBC\xA2\xE5\xAD\x97 \xF0\x9F\x8E\x9B.UPD";
    odd.path = "\\\\?\\hid#vid_7a3c&pid_b3e5#7&1a2b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    odd.model = "";
    odd.durationSeconds = 0;
    cases.push_back (roundTrip ("odd characters", odd));

    // What JSON texts cannot carry becomes U+FFFD; numbers below -1 are unknown too.
    auto lossy = historytest::doneEntry();
    // The length of 3 is passed because the constructor would otherwise stop at the NUL. 0xFF
    // occurs nowhere in UTF-8, and 0xC3 begins a two-byte character whose second byte is absent
    // here.
    lossy.files[0].name = std::string ("a\0b", 3) + "\xFF" + "cut\xC3";
    lossy.versionBefore = -7;
    lossy.durationSeconds = -1;
    auto lossyRead = lossy;
    // One U+FFFD, the bytes EF BF BD, for each of the three bad bytes. The literals are split
    // before b and c, which are hex digits too.
    lossyRead.files[0].name = "a\xEF\xBF\xBD"
                              "b\xEF\xBF\xBD"
                              "cut\xEF\xBF\xBD";
    lossyRead.versionBefore = -1;
    // A negative duration comes back as 0, while the negative version above comes back as -1.
    lossyRead.durationSeconds = 0;
    cases.push_back ({ "lossy", lossy, lossyRead });

    return cases;
}
} // namespace

//==============================================================================
TEST (HistoryEntryJson, ReadsBackWhatItWrote)
{
    for (const auto& c : roundTripCases())
    {
        SCOPED_TRACE (c.name);
        const auto line = historyEntryJson (c.written);
        // The history holds one entry per line, so a newline inside the text would damage the
        // file.
        EXPECT_EQ (line.find ('\n'), std::string::npos) << line;

        HistoryEntry read;
        read.reachedRecord = 999; // every field is overwritten
        ASSERT_TRUE (parseHistoryEntry (line, read)) << line;
        expectSameEntry (read, c.read);

        // The line as juce::JSON reads it: one object with its type first.
        juce::var object;
        ASSERT_TRUE (juce::JSON::parse (juce::String::fromUTF8 (line.c_str()), object).wasOk()) << line;
        EXPECT_EQ (object["type"].toString(), "history");
        // Searching backwards from position 0 can match only at the start, which makes this a test
        // of the prefix.
        EXPECT_EQ (line.rfind ("{\"type\":\"history\",", 0), 0u) << line;
    }
}

TEST (HistoryEntryJson, WritesUnknownsAsNullAndVersionsAsNumbers)
{
    auto entry = historytest::doneEntry();
    entry.outcome = "failed";
    entry.cause = "time-out";
    entry.files[1].checksum = -1;
    entry.versionAfter = -1;
    const auto line = historyEntryJson (entry);

    // The commas and brackets belong to the parts, so a value must match to its end: 102 would not
    // pass for 1020. The null checksum followed by }] is that of the second file, the last in the
    // list. 4660 is 0x1234.
    for (const char* part : { "\"versionBefore\":102,", "\"versionAfter\":null,", "\"answerCode\":null,", "\"cause\":\"time-out\",",
                              "\"durationSeconds\":2.417,", "\"checksum\":null}]",
                              "\"files\":[{\"name\":\"KXR5MAIN.UPD\",\"tag\":\"KVX-R5 MAIN     Ver\",\"version\":123,\"records\":900,\"checksum\":4660},"
                              "{\"name\":\"KXR5USB.UPD\"" })
        EXPECT_NE (line.find (part), std::string::npos) << part << " missing in " << line;

    EXPECT_NE (historyEntryJson (historytest::doneEntry()).find ("\"cause\":null,"), std::string::npos);
}

// An append counts the lines only when the file is long enough to hold more
// than the kept number; that holds only while no line is shorter than the bound.
TEST (HistoryEntryJson, NoLineIsShorterThanTheTrimBound)
{
    // Each value takes its shortest form. A 0 is one character where null is four, and the cause
    // "x" is three with its quotes, again less than null. The texts left alone stay empty.
    HistoryEntry shortest;
    shortest.cause = "x";
    shortest.answerCode = 0;
    shortest.versionBefore = 0;
    shortest.versionAfter = 0;

    for (auto& file : shortest.files)
        file.version = file.checksum = 0;

    // The 1 added is the line end. Were the bound larger than a real line, a file of short lines
    // could hold more than the kept number while its size still seemed too small to count them.
    EXPECT_GE (historyEntryJson (shortest).size() + 1, HISTORY_LINE_BYTES_AT_LEAST);
}

TEST (ParseHistoryEntry, RefusesDamagedLinesAndLeavesTheEntryAlone)
{
    const auto good = historyEntryJson (historytest::doneEntry());
    // Swaps the first match of a text in the good line. If the written form changes and the text
    // is no longer found, the EXPECT names it; returning the line as it is avoids the exception
    // that replace throws for a position past the end.
    const auto replaced = [&good] (const std::string& from, const std::string& to) {
        auto line = good;
        const auto at = line.find (from);
        EXPECT_NE (at, std::string::npos) << from;
        return at == std::string::npos ? line : line.replace (at, from.size(), to);
    };

    // Most cases change one thing in a line that is otherwise good, so the refusal can be put down
    // to that change. The number cases probe the ranges: 99999999999 is past the int limit of
    // 2147483647, and 1e999 is more than a double can hold. The 5000 nested brackets would make a
    // parser that recurses without a limit go just as deep.
    const struct
    {
        const char* name;
        // A std::string, not a char pointer, so that a case can carry a NUL byte and still keep
        // its full length.
        std::string line;
    } cases[] = {
        { "empty", "" },
        { "text", "garbage" },
        { "cut short", good.substr (0, good.size() / 2) },
        { "an array", "[" + good + "]" },
        { "two glued", good + good },
        { "something after", good + " x" },
        { "another type", replaced ("\"type\":\"history\"", "\"type\":\"result\"") },
        { "no time", replaced ("\"time\":\"2026-12-16T20:01:02Z\",", "") },
        { "no outcome", replaced ("\"outcome\":\"done\",", "") },
        { "a version as text", replaced ("\"versionBefore\":102", "\"versionBefore\":\"1.02\"") },
        { "a negative count", replaced ("\"reachedRecord\":150", "\"reachedRecord\":-3") },
        { "a fractional count", replaced ("\"reachedRecord\":150", "\"reachedRecord\":1.5") },
        { "a count beyond int", replaced ("\"reachedRecord\":150", "\"reachedRecord\":99999999999") },
        { "a number of 20 digits", replaced ("\"reachedRecord\":150", "\"reachedRecord\":12345678901234567890") },
        { "a negative duration", replaced ("\"durationSeconds\":2.417", "\"durationSeconds\":-2.4") },
        { "an endless duration", replaced ("\"durationSeconds\":2.417", "\"durationSeconds\":1e999") },
        { "a text as number", replaced ("\"model\":\"KVX-R5\"", "\"model\":5") },
        { "one file", replaced ("},{\"name\":\"KXR5USB.UPD\",\"tag\":\"KVX-R5 USB      Ver\",\"version\":123,\"records\":150,\"checksum\":48879}", "}") },
        { "files not a list", good.substr (0, good.size() - 1) + ",\"files\":{\"a\":1}}" },
        { "deeply nested", replaced ("\"model\":\"KVX-R5\"", "\"model\":" + std::string (5000, '[') + std::string (5000, ']')) },
        { "not UTF-8", replaced ("KVX-R5\"", "KVX\xFF\"") },
        { "a raw control character", replaced ("KVX-R5\"", "KVX\x01\"") },
        { "an escaped NUL", replaced ("KVX-R5\"", "KVX\\u0000\"") },
        { "a lone surrogate", replaced ("KVX-R5\"", "KVX\\ud800\"") },
        { "a single-quoted text", replaced ("\"KVX-R5\"", "'KVX-R5'") },
        { "a NUL after it", good + std::string (1, '\0') },
        { "too long", replaced ("\"path\":\"/dev/hidraw3\"", "\"path\":\"" + std::string (MAX_HISTORY_LINE_BYTES, 'p') + "\"") },
    };

    for (const auto& c : cases)
    {
        // The entry holds values before the call, and a refused line must not change them. A line
        // can be refused for a field near its end, such as a checksum, when the model before it
        // has already been read.
        auto entry = historytest::doneEntry();
        entry.model = "untouched";
        // Cut to 300 characters, since the nested and the overlong line would flood the output.
        EXPECT_FALSE (parseHistoryEntry (c.line, entry)) << c.name << ": " << c.line.substr (0, 300);
        EXPECT_EQ (entry.model, "untouched") << c.name;
    }
}

TEST (ParseHistoryEntry, ReadsLinesOfOtherVersionsAndLineEnds)
{
    const auto good = historyEntryJson (historytest::doneEntry());
    // Both lines are parsed into this one entry on purpose. The second names just three keys, so
    // the model, path and files left by the first have to be reset for the comparison to hold.
    HistoryEntry entry;

    // A key this version does not know, a Windows line end.
    ASSERT_TRUE (parseHistoryEntry (good.substr (0, good.size() - 1) + ",\"later\":[1,{\"x\":null}]}\r\n", entry));
    expectSameEntry (entry, historytest::doneEntry());

    // Only the type, the time and the outcome are needed; the rest is unknown.
    ASSERT_TRUE (parseHistoryEntry ("{\"type\":\"history\",\"time\":\"t\",\"outcome\":\"failed\"}", entry));
    HistoryEntry expected;
    expected.timeUtc = "t";
    expected.outcome = "failed";
    // A count that the line does not give reads as -1, so it can be told from a real 0.
    expected.reachedFile = expected.reachedRecord = -1;

    for (auto& file : expected.files)
        file.records = -1;

    expectSameEntry (entry, expected);
}

TEST (UtcIso8601, GivesTheCivilDateInUtc)
{
    // The dates are picked for the calendar's edges: 2000 had a February 29 but 2100 has none, and
    // 2147483648 is one more than a signed 32-bit number holds. Times before 1970 need division
    // that rounds down: -1 is second 86399 of the day before, not second -1 of day 0. In the
    // second case, 1797451262 is 20803 days and 72062 seconds, which is 20:01:02.
    const std::pair<int64_t, const char*> cases[] = {
        { 0, "1970-01-01T00:00:00Z" },
        { 1797451262, "2026-12-16T20:01:02Z" },
        { 951868799, "2000-02-29T23:59:59Z" },
        { 4107542400, "2100-03-01T00:00:00Z" },
        { 2147483648, "2038-01-19T03:14:08Z" },
        { -1, "1969-12-31T23:59:59Z" },
        { -2208988800, "1900-01-01T00:00:00Z" },
    };

    for (const auto& [seconds, text] : cases)
        EXPECT_EQ (utcIso8601 (seconds), text) << seconds;

    // The clock is running, so only the form can be checked. The seconds may go past 59 to allow
    // for a leap second.
    EXPECT_TRUE (std::regex_match (nowUtcIso8601(), std::regex ("20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]Z")))
        << nowUtcIso8601();
}

//==============================================================================
class UpdateHistoryTest : public ::testing::Test
{
protected:
    // createTempFile only picks an unused name, so the folder is made here. The folders state and
    // kvx-update are not made: the first append has to create them.
    void SetUp() override
    {
        folder = juce::File::createTempFile ("kvx-history");
        ASSERT_TRUE (folder.createDirectory());
        historyFile = folder.getChildFile ("state").getChildFile ("kvx-update").getChildFile ("history.jsonl");
    }

    void TearDown() override { folder.deleteRecursively(); }

    // An entry that can be traced: the program field tells who wrote it and reachedRecord which
    // one it was. numbersByWriter sorts by these two fields to find lost or reordered lines.
    static HistoryEntry numbered (const std::string& writer, int number)
    {
        auto entry = historytest::doneEntry();
        entry.program = writer;
        entry.reachedRecord = number;
        return entry;
    }

    // Every line parsed; fails the test for one that does not parse.
    std::vector<HistoryEntry> readEntries() const
    {
        std::vector<HistoryEntry> entries;
        std::vector<std::string> lines;
        // A history that is missing or cannot be read fails here, instead of passing for an empty
        // one.
        EXPECT_EQ (UpdateHistory (historyFile).readLines (lines), UpdateHistory::ReadResult::read);

        for (const auto& line : lines)
        {
            HistoryEntry entry;
            // EXPECT, because gtest's ASSERT macros return without a value and so cannot stand in
            // a function that returns one. A damaged line still adds an entry, which keeps the
            // count equal to the number of lines.
            EXPECT_TRUE (parseHistoryEntry (line, entry)) << "damaged: " << line;
            entries.push_back (entry);
        }

        return entries;
    }

    // Each writer's numbers among the entries, in file order.
    static std::map<std::string, std::vector<int>> numbersByWriter (const std::vector<HistoryEntry>& entries)
    {
        // A writer without entries gets no key, so a loop over the map passes it by. The tests
        // check the total number of entries as well.
        std::map<std::string, std::vector<int>> numbers;

        for (const auto& entry : entries)
            numbers[entry.program].push_back (entry.reachedRecord);

        return numbers;
    }

    juce::File folder, historyFile;
};

TEST_F (UpdateHistoryTest, AppendsOneLinePerEntryInOrderAndDatesAnUndatedOne)
{
    const UpdateHistory history (historyFile);
    std::vector<std::string> lines;
    // No file yet is reported as missing, which callers can tell from failed.
    EXPECT_EQ (history.readLines (lines), UpdateHistory::ReadResult::missing);

    auto undated = numbered ("a", 2);
    undated.timeUtc.clear();

    for (const auto& entry : { numbered ("a", 0), numbered ("a", 1), undated })
        ASSERT_TRUE (history.append (entry));

    const auto text = historyFile.loadFileAsString().toStdString();
    // Three line ends for three entries, with the text ending in one, means that every line is
    // closed, the last included.
    EXPECT_EQ (std::count (text.begin(), text.end(), '\n'), 3);
    EXPECT_EQ (text.back(), '\n');

    const auto entries = readEntries();
    ASSERT_EQ (entries.size(), 3u);
    expectSameEntry (entries[0], numbered ("a", 0));
    expectSameEntry (entries[1], numbered ("a", 1));
    // The number shows that the undated entry kept its place. Its time is taken during the test,
    // so only the form of it is checked below.
    EXPECT_EQ (entries[2].reachedRecord, 2);
    EXPECT_TRUE (std::regex_match (entries[2].timeUtc, std::regex ("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"))) << entries[2].timeUtc;
    EXPECT_EQ (history.readLines().size(), 3u);
}

TEST_F (UpdateHistoryTest, TwoWritersAtOnceKeepEveryLineWhole)
{
    // The two writers make 1000 entries and all of them are expected back, so HISTORY_KEPT_ENTRIES
    // must not be smaller than that, or a trim would drop some.
    constexpr int perWriter = 500;
    std::vector<std::thread> writers;
    // One slot per thread, so the counts need no lock; they are read only after both threads have
    // been joined.
    int failures[2] = {};

    for (int w = 0; w < 2; ++w)
        writers.emplace_back ([this, w, &failures] {
            // Each thread has its own object on the same file, as two programs would, so the
            // writers cannot rely on state shared within one object.
            const UpdateHistory history (historyFile);
            // Names of different length give lines of different length, so that a line written
            // over another would leave remains that do not parse.
            const std::string name = w == 0 ? "writer A with a longer name" : "B";

            for (int i = 0; i < perWriter; ++i)
                if (! history.append (numbered (name, i)))
                    ++failures[w];
        });

    for (auto& writer : writers)
        writer.join();

    EXPECT_EQ (failures[0] + failures[1], 0);
    const auto entries = readEntries();
    EXPECT_EQ (entries.size(), 2u * perWriter);

    std::vector<int> expected (perWriter);
    std::iota (expected.begin(), expected.end(), 0);

    // How the two writers interleave is left open, but each one's own numbers must run from 0 to
    // 499 in order.
    for (const auto& [writer, numbers] : numbersByWriter (entries))
        EXPECT_EQ (numbers, expected) << writer;
}

TEST_F (UpdateHistoryTest, KeepsTheNewestEntries)
{
    const UpdateHistory history (historyFile);
    // Five more than are kept: numbers 0 to 4 must go, which leaves 5 at the front and the last
    // one written at the back.
    const int written = static_cast<int> (HISTORY_KEPT_ENTRIES) + 5;

    for (int i = 0; i < written; ++i)
        ASSERT_TRUE (history.append (numbered ("a", i))) << i;

    const auto entries = readEntries();
    ASSERT_EQ (entries.size(), HISTORY_KEPT_ENTRIES);
    EXPECT_EQ (entries.front().reachedRecord, 5);
    EXPECT_EQ (entries.back().reachedRecord, written - 1);

    // Nothing is left beside the history but, on Windows, its lock file.
    for (const auto& child : historyFile.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        EXPECT_TRUE (child == historyFile || child.getFileName() == "history.jsonl.lock") << child.getFullPathName();
}

// Two programs, each writing every attempt twice (in progress, then
// complete), more lines than are kept: the trims while the other writes leave
// out the in-progress lines of completed attempts and lose no attempt; one
// still under way keeps its in-progress line.
TEST_F (UpdateHistoryTest, TrimmingFoldsCompletedAttemptsAndLosesNoAttempt)
{
    // With a kept number that divides by four, the writers make 2 * (2 * perWriter - 1) lines, 198
    // more than are kept, so trims must happen. The attempts are only half the kept number plus
    // 100.
    constexpr int perWriter = static_cast<int> (HISTORY_KEPT_ENTRIES) / 4 + 50;
    std::vector<std::thread> writers;
    int failures[2] = {};

    for (int w = 0; w < 2; ++w)
        writers.emplace_back ([this, w, &failures] {
            const UpdateHistory history (historyFile);
            const std::string name = w == 0 ? "A" : "B";

            for (int i = 0; i < perWriter; ++i)
            {
                auto entry = numbered (name, i);
                // The attempt's name ties its two lines together, and the writer's letter keeps A7
                // apart from B7.
                entry.attempt = name + std::to_string (i);
                auto inProgress = entry;
                inProgress.outcome = HISTORY_IN_PROGRESS;
                // The id and start time of this process, which is still running when the history
                // is read, so the last attempts are expected back as in progress.
                inProgress.processId = currentProcessId();
                inProgress.processStart = currentProcessStart();
                const bool last = i == perWriter - 1;

                // The in-progress line goes first. If it fails, the second append is skipped and
                // the attempt counts as one failure. The last attempt gets no completing line.
                if (! history.append (inProgress) || (! last && ! history.append (entry)))
                    ++failures[w];
            }
        });

    for (auto& writer : writers)
        writer.join();

    EXPECT_EQ (failures[0] + failures[1], 0);
    std::vector<int> expected (perWriter);
    std::iota (expected.begin(), expected.end(), 0);
    std::map<std::string, std::vector<int>> numbers;

    for (const auto& entry : UpdateHistory (historyFile).readAttempts())
    {
        numbers[entry.program].push_back (entry.reachedRecord);
        // Each writer's last attempt is under way in this very process.
        EXPECT_EQ (entry.outcome, entry.reachedRecord == perWriter - 1 ? HISTORY_IN_PROGRESS : "done") << entry.attempt;
    }

    // Looking up a writer that is absent gives an empty list, so the comparison fails instead of
    // being skipped.
    EXPECT_EQ (numbers["A"], expected);
    EXPECT_EQ (numbers["B"], expected);
    EXPECT_LE (readEntries().size(), HISTORY_KEPT_ENTRIES);
}

// A writer that trims while the other appends: the other's lines go to the
// file that stays, so each writer's entries run without a gap to its last.
TEST_F (UpdateHistoryTest, TrimmingLosesNoLineOfAnotherWriter)
{
    // Together about 120 lines more than are kept, so trims fall into the time when both threads
    // append.
    constexpr int perWriter = static_cast<int> (HISTORY_KEPT_ENTRIES) / 2 + 60;
    std::vector<std::thread> writers;
    int failures[2] = {};

    for (int w = 0; w < 2; ++w)
        writers.emplace_back ([this, w, &failures] {
            const UpdateHistory history (historyFile);

            for (int i = 0; i < perWriter; ++i)
                if (! history.append (numbered (w == 0 ? "A" : "B", i)))
                    ++failures[w];
        });

    for (auto& writer : writers)
        writer.join();

    EXPECT_EQ (failures[0] + failures[1], 0);
    const auto entries = readEntries();
    EXPECT_EQ (entries.size(), HISTORY_KEPT_ENTRIES);

    for (const auto& [writer, numbers] : numbersByWriter (entries))
    {
        // Stops here on an empty list, as back() may not be called on one.
        ASSERT_FALSE (numbers.empty()) << writer;
        EXPECT_EQ (numbers.back(), perWriter - 1) << writer;

        // A trim may take a writer's oldest entries, so the first number is left open; after it
        // each must follow the last. 60, 61, 62 passes, while 60, 62 means that a line was lost.
        for (size_t i = 1; i < numbers.size(); ++i)
            EXPECT_EQ (numbers[i], numbers[i - 1] + 1) << writer << " lost an entry after " << numbers[i - 1];
    }
}

// A history grown past its bounds by other hands is read from its end and
// cut back to the newest lines at the next append.
TEST_F (UpdateHistoryTest, FileGrownPastItsBoundsIsCutBack)
{
    // The test writes the file itself before any append could make the folder.
    ASSERT_TRUE (historyFile.getParentDirectory().createDirectory());
    {
        juce::FileOutputStream out (historyFile);
        ASSERT_TRUE (out.openedOk());
        // Lines of one mebibyte each, line end included.
        std::string junk (1 << 20, 'j');
        junk.back() = '\n';

        // Runs until the size is past the product, not merely equal to it. The block around the
        // stream closes the file before the history opens it.
        for (size_t written = 0; written <= HISTORY_KEPT_ENTRIES * MAX_HISTORY_LINE_BYTES; written += junk.size())
            out.write (junk.data(), junk.size());
    }

    const UpdateHistory history (historyFile);
    ASSERT_TRUE (history.append (numbered ("a", 7)));

    const auto lines = history.readLines();
    // Only the last line has to be an entry; nothing is asked of the lines kept before it.
    ASSERT_FALSE (lines.empty());
    HistoryEntry last;
    ASSERT_TRUE (parseHistoryEntry (lines.back(), last));
    EXPECT_EQ (last.reachedRecord, 7);
    EXPECT_LE (historyFile.getSize(), static_cast<juce::int64> (HISTORY_KEPT_ENTRIES * MAX_HISTORY_LINE_BYTES));
}

// What stands in the way of the history is left as it is.
TEST_F (UpdateHistoryTest, HistoryThatCannotBeWrittenSaysSo)
{
    // A folder at the file's place.
    ASSERT_TRUE (historyFile.createDirectory());
    EXPECT_FALSE (UpdateHistory (historyFile).append (historytest::doneEntry()));
    std::vector<std::string> lines;
    // Something that is there but cannot be read as a file is failed, not missing.
    EXPECT_EQ (UpdateHistory (historyFile).readLines (lines), UpdateHistory::ReadResult::failed);
    EXPECT_TRUE (historyFile.isDirectory());

    // A file in the way of its folder.
    const auto blocker = folder.getChildFile ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("mine"));
    EXPECT_FALSE (UpdateHistory (blocker.getChildFile ("history.jsonl")).append (historytest::doneEntry()));
    EXPECT_EQ (blocker.loadFileAsString(), "mine");

    // No place at all, and an entry too long for a line.
    EXPECT_FALSE (UpdateHistory (juce::File()).append (historytest::doneEntry()));
    const auto fresh = folder.getChildFile ("fresh.jsonl");
    auto huge = historytest::doneEntry();
    // The path alone fills the permitted length, so the line with its keys is too long. The
    // refusal has to come before the file is created.
    huge.path.assign (MAX_HISTORY_LINE_BYTES, 'p');
    EXPECT_FALSE (UpdateHistory (fresh).append (huge));
    EXPECT_FALSE (fresh.exists());
}

// A last line without its line end (a crash in a write, a hand edit) does not
// swallow the next entry.
TEST_F (UpdateHistoryTest, EntryAfterALineCutShortStartsALineOfItsOwn)
{
    const UpdateHistory history (historyFile);
    ASSERT_TRUE (history.append (numbered ("a", 0)));
    const auto whole = historyFile.loadFileAsString();
    // The first 40 characters of the entry follow the whole line, with no line end after them.
    ASSERT_TRUE (historyFile.replaceWithText (whole + whole.substring (0, 40)));

    ASSERT_TRUE (history.append (numbered ("a", 1)));

    const auto lines = history.readLines();
    // The whole line, the fragment and the new entry. The append has to end the fragment's line
    // first; otherwise the new entry would be glued to it and neither could be read.
    ASSERT_EQ (lines.size(), 3u);
    HistoryEntry entry;
    EXPECT_FALSE (parseHistoryEntry (lines[1], entry));
    ASSERT_TRUE (parseHistoryEntry (lines[2], entry)) << lines[2];
    EXPECT_EQ (entry.reachedRecord, 1);
}
