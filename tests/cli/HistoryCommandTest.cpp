// kvx-update history: the entries oldest first, as text or JSON, the newest N
// alone, damaged lines named and skipped, and what it says without a history.
#include "../transfer/HistoryEntries.h"
#include "CommandRun.h"
#include "CommandLine.h"
#include "Commands.h"
#include "ExitCodes.h"

#include "record/UpdateHistory.h"
#include "os/HistoryFile.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Runs the history command in-process against a history file in a temporary state folder and
// compares exit code, output and error text with literal expectations. The fixture points
// XDG_STATE_HOME at that folder before the default file is asked for, and puts the old value back
// afterwards. A test fills the file through append and appendRaw, calls run, then splits the
// captured text with linesOf or parses it with jsonObjects. The order of those appends matters,
// since entries are shown in file order and damaged lines are named by number. The parsing of
// --last is checked on its own, straight through CommandLine::parse.
std::vector<std::string> linesOf (const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream (text);

    // getline drops the newline and yields nothing after a final one: "a\nb\n" gives two elements,
    // while an empty line in the middle gives an empty string of its own.
    for (std::string line; std::getline (stream, line);)
        lines.push_back (line);

    return lines;
}

std::vector<juce::var> jsonObjects (const std::string& text)
{
    std::vector<juce::var> objects;

    for (const auto& line : linesOf (text))
    {
        juce::var parsed;
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. A
        // line that fails to parse is still pushed, so the number of objects stays the number of
        // lines and the callers' size checks keep their meaning.
        EXPECT_TRUE (juce::JSON::parse (juce::String::fromUTF8 (line.c_str()), parsed).wasOk() && parsed.isObject()) << line;
        objects.push_back (parsed);
    }

    return objects;
}

// Turns the standard finished entry into one that stopped midway; whatever is not overridden here,
// such as the files' versions and record counts, stays as doneEntry made it. FAILED_TEXT is the
// line this entry must produce, so the two change together.
HistoryEntry failedEntry (const char* time)
{
    auto entry = historytest::doneEntry (time);
    entry.program = "KVXUpdateProgram";
    entry.outcome = "failed";
    entry.cause = "wrong-answer";
    entry.answerCode = 0x13;
    entry.reachedFile = 0;
    // Counted from 0, while people read it counted from 1: 37 here becomes "record 38" in
    // FAILED_TEXT.
    entry.reachedRecord = 37;
    entry.durationSeconds = 12;
    // -1 means the version after the attempt is not known. The text shows it as "?", the JSON
    // gives it no value.
    entry.versionAfter = -1;
    entry.files[0].name = "KXR5MAIN\x1B[31m.UPD"; // an escape sequence reaches no terminal
    return entry;
}

// Versions are kept as whole hundredths, so 123 in the entry reads "Ver. 1.23" here. Two spaces
// part the fields, and the comparison is for the whole line, so a change in spacing or order shows
// up too.
const char* const DONE_TEXT = "2026-12-16T20:01:02Z  KVX-R5  Ver. 1.02 -> Ver. 1.23  done  files KXR5MAIN.UPD Ver. 1.23 (900 records), "
                              "KXR5USB.UPD Ver. 1.23 (150 records)  by kvx-update 0.7.0.0 in 2.4 s";
// The escape character of the file name comes out as "?" at both places the name is shown; the
// printable "[31m" after it stays. The 12 seconds of the entry read "12.0 s", with one decimal
// like the 2.4 above.
const char* const FAILED_TEXT = "2026-12-16T21:00:00Z  KVX-R5  Ver. 1.02 -> ?  failed (wrong-answer, answer 0x13) at record 38 of "
                                "KXR5MAIN?[31m.UPD  files KXR5MAIN?[31m.UPD Ver. 1.23 (900 records), KXR5USB.UPD Ver. 1.23 (150 records)  "
                                "by KVXUpdateProgram 0.7.0.0 in 12.0 s";

//==============================================================================
// Each test has a state folder of its own, as a session names it.
class HistoryCommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile picks a name that is not taken and creates nothing, so the folder has to
        // be made separately.
        folder = juce::File::createTempFile ("kvx-history-command");
        ASSERT_TRUE (folder.createDirectory());
        // The pointer from getenv may go stale once setenv runs, so the value is copied into a
        // string first. The null check comes before the copy because a std::string cannot be built
        // from null.
        const char* previous = std::getenv ("XDG_STATE_HOME");
        hadStateHome = previous != nullptr;
        previousStateHome = hadStateHome ? previous : "";
        setenv ("XDG_STATE_HOME", folder.getFullPathName().toRawUTF8(), 1);
        historyFile = UpdateHistory::defaultFile();
        // Checks that the override took hold before a test writes anything. A fatal failure in
        // SetUp keeps the test body from running, so no entry can land in the history of the
        // person who runs the tests.
        ASSERT_EQ (historyFile, folder.getChildFile ("kvx-update/history.jsonl"));
    }

    void TearDown() override
    {
        // Unset and set to an empty text are different states of the variable, hence the separate
        // flag: a variable that did not exist is removed again, not left behind empty.
        if (hadStateHome)
            setenv ("XDG_STATE_HOME", previousStateHome.c_str(), 1);
        else
            unsetenv ("XDG_STATE_HOME");

        folder.deleteRecursively();
    }

    // Calls the command as a function with string streams in place of the console, so output,
    // error text and exit code can be compared without starting a process. The file is not passed:
    // the command finds it through XDG_STATE_HOME.
    static CommandRun run (const std::vector<std::string>& arguments)
    {
        std::ostringstream out, err;
        ConsoleStreams streams { out, err, false };
        CommandRun result;
        result.exitCode = runKvxUpdate (arguments, streams);
        result.out = out.str();
        result.err = err.str();
        return result;
    }

    // A failed ASSERT leaves this helper and not the test that called it; the test goes on and is
    // reported as failed.
    void append (const HistoryEntry& entry) const { ASSERT_TRUE (UpdateHistory (historyFile).append (entry)); }

    // Writes the bytes as given: the null line ending keeps JUCE from changing the newlines, and
    // none is added. A text must therefore bring its own "\n", or the next entry would continue on
    // the same line.
    void appendRaw (const std::string& text) const { ASSERT_TRUE (historyFile.appendText (juce::String::fromUTF8 (text.c_str()), false, false, nullptr)); }

    std::string path() const { return historyFile.getFullPathName().toStdString(); }

    juce::File folder, historyFile;
    bool hadStateHome = false;
    std::string previousStateHome;
};

// SetUp creates no history file, so this is the state before a first update. A missing history
// counts as success, with EXIT_DONE and nothing in the error output.
TEST_F (HistoryCommandTest, WithoutAHistorySaysSo)
{
    const auto plain = run ({ "history" });
    EXPECT_EQ (plain.exitCode, EXIT_DONE);
    EXPECT_EQ (plain.out, "No update history yet (" + path() + ").\n");
    EXPECT_TRUE (plain.err.empty()) << plain.err;

    const auto json = jsonObjects (run ({ "--json", "history" }).out);
    ASSERT_EQ (json.size(), 1u);
    EXPECT_EQ (json[0]["type"].toString(), "result");
    EXPECT_EQ (static_cast<int> (json[0]["exitCode"]), EXIT_DONE);
    EXPECT_TRUE (json[0]["message"].toString().contains ("no update history yet"));
}

TEST_F (HistoryCommandTest, ShowsEachEntryOnALineOldestFirst)
{
    append (historytest::doneEntry ("2026-12-16T20:01:02Z"));
    append (failedEntry ("2026-12-16T21:00:00Z"));

    const auto result = run ({ "history" });
    EXPECT_EQ (result.exitCode, EXIT_DONE);
    EXPECT_EQ (linesOf (result.out), (std::vector<std::string> { DONE_TEXT, FAILED_TEXT }));
    EXPECT_TRUE (result.err.empty()) << result.err;
}

// Each entry names its controller by its USB device where the entry has it,
// so that two of one model can be told apart.
TEST_F (HistoryCommandTest, NamesTheControllerByItsPortAndSerial)
{
    auto onPort = historytest::doneEntry ("2026-12-16T20:01:02Z");
    onPort.port = "1-2";
    auto withSerial = historytest::doneEntry ("2026-12-16T20:02:00Z");
    withSerial.port = "3-1.4";
    // The literal is split because a hex escape takes in as many hex digits as follow it; joined,
    // the digits 123 would become part of the escape.
    withSerial.serial = "K\x1B"
                        "123";
    append (onPort);
    append (withSerial);

    const auto lines = linesOf (run ({ "history" }).out);
    ASSERT_EQ (lines.size(), 2u);
    // rfind with position 0 matches at the very start or not at all, so this is a "begins with"
    // test. The rest of the line is left to the tests that compare whole lines.
    EXPECT_EQ (lines[0].rfind ("2026-12-16T20:01:02Z  KVX-R5 on port 1-2  Ver. 1.02 -> Ver. 1.23  done", 0), 0u) << lines[0];
    EXPECT_EQ (lines[1].rfind ("2026-12-16T20:02:00Z  KVX-R5 on port 3-1.4, serial K?123  Ver. 1.02", 0), 0u) << lines[1];
}

TEST_F (HistoryCommandTest, JsonGivesEachEntryThenTheResult)
{
    append (historytest::doneEntry ("2026-12-16T20:01:02Z"));
    append (failedEntry ("2026-12-16T21:00:00Z"));

    const auto result = run ({ "history", "--json" });
    EXPECT_EQ (result.exitCode, EXIT_DONE);
    const auto objects = jsonObjects (result.out);
    ASSERT_EQ (objects.size(), 3u);

    EXPECT_EQ (objects[0]["type"].toString(), "history");
    EXPECT_EQ (objects[0]["time"].toString(), "2026-12-16T20:01:02Z");
    EXPECT_EQ (static_cast<int> (objects[0]["versionAfter"]), 123);
    EXPECT_EQ (objects[1]["outcome"].toString(), "failed");
    // The entry's -1 for an unknown version must not leak into the JSON as a number; a JSON null
    // reads back as void.
    EXPECT_TRUE (objects[1]["versionAfter"].isVoid());
    EXPECT_EQ (static_cast<int> (objects[1]["answerCode"]), 0x13);
    // Unlike the text output, the JSON keeps the escape character of the name: quoting makes it
    // harmless on the way, and a reader gets back the exact name.
    EXPECT_EQ (objects[1]["files"][0]["name"].toString(), juce::String::fromUTF8 ("KXR5MAIN\x1B[31m.UPD"));
    EXPECT_EQ (objects[2]["type"].toString(), "result");
    EXPECT_EQ (objects[2]["command"].toString(), "history");
    EXPECT_EQ (static_cast<int> (objects[2]["exitCode"]), EXIT_DONE);
}

TEST_F (HistoryCommandTest, DamagedLinesAreNamedAndSkipped)
{
    append (historytest::doneEntry ("2026-12-16T20:01:02Z"));
    appendRaw ("garbage\n\n");
    append (failedEntry ("2026-12-16T21:00:00Z"));
    // The first 60 characters of a real entry, as a write cut short would leave them: the line
    // begins like good JSON but its object is not closed.
    appendRaw (historyEntryJson (historytest::doneEntry ("cut")).substr (0, 60) + "\n");

    const auto plain = run ({ "history" });
    EXPECT_EQ (plain.exitCode, EXIT_DONE);
    EXPECT_EQ (linesOf (plain.out), (std::vector<std::string> { DONE_TEXT, FAILED_TEXT }));
    EXPECT_EQ (plain.err, "kvx-update: line 2 of " + path() + " is damaged; skipped\n" + "kvx-update: line 5 of " + path() + " is damaged; skipped\n");

    const auto json = run ({ "--json", "history" });
    EXPECT_EQ (json.exitCode, EXIT_DONE);
    // With --json the damage is told in the output as objects of type "note" carrying the line
    // number, in file order between the entries, and the error output stays empty.
    EXPECT_TRUE (json.err.empty()) << json.err;
    const auto objects = jsonObjects (json.out);
    std::vector<std::string> kinds;

    for (const auto& object : objects)
        kinds.push_back ((object["type"].toString() + (object.hasProperty ("line") ? " " + object["line"].toString() : juce::String())).toStdString());

    EXPECT_EQ (kinds, (std::vector<std::string> { "history", "note 2", "history", "note 5", "result" }));
}

TEST_F (HistoryCommandTest, LastShowsOnlyTheNewestEntries)
{
    append (historytest::doneEntry ("2026-12-16T20:00:01Z"));
    appendRaw ("garbage before the newest\n");

    for (const char* time : { "2026-12-16T20:00:02Z", "2026-12-16T20:00:03Z" })
        append (historytest::doneEntry (time));

    appendRaw ("garbage among the newest\n");
    append (historytest::doneEntry ("2026-12-16T20:00:04Z"));

    // The time stamp fills the first 20 characters of a line, so cutting there identifies the
    // entry without repeating the full text.
    const auto timesShown = [] (const std::string& out) {
        std::vector<std::string> times;

        for (const auto& line : linesOf (out))
            times.push_back (line.substr (0, 20));

        return times;
    };

    const auto lastTwo = run ({ "history", "--last", "2" });
    EXPECT_EQ (lastTwo.exitCode, EXIT_DONE);
    EXPECT_EQ (timesShown (lastTwo.out), (std::vector<std::string> { "2026-12-16T20:00:03Z", "2026-12-16T20:00:04Z" }));
    EXPECT_EQ (lastTwo.err, "kvx-update: line 5 of " + path() + " is damaged; skipped\n");

    // Asking for more than the four entries there are is no error: the four are shown and both
    // damaged lines named, one message line for each.
    const auto more = run ({ "history", "--last=10" });
    EXPECT_EQ (timesShown (more.out).size(), 4u);
    EXPECT_EQ (std::count (more.err.begin(), more.err.end(), '\n'), 2);

    // The newest entry is the last line of the file, so even the garbage just before it is out of
    // reach: one entry and the result, with no note.
    const auto json = jsonObjects (run ({ "--last", "1", "--json", "history" }).out);
    ASSERT_EQ (json.size(), 2u);
    EXPECT_EQ (json[0]["time"].toString(), "2026-12-16T20:00:04Z");
    EXPECT_EQ (json[1]["type"].toString(), "result");
}

// A folder at the file's place: the history is there but cannot be read.
TEST_F (HistoryCommandTest, UnreadableHistoryEndsWithItsOwnCode)
{
    // createDirectory also makes the missing parent folder. A folder at this path cannot be read
    // as a file by root either, where taking away permissions would have no effect.
    ASSERT_TRUE (historyFile.createDirectory());

    const auto plain = run ({ "history" });
    EXPECT_EQ (plain.exitCode, EXIT_HISTORY_UNREADABLE);
    EXPECT_EQ (plain.err, "kvx-update: cannot read the history " + path() + " (not a regular file, or not readable)\n");

    const auto json = jsonObjects (run ({ "--json", "history" }).out);
    ASSERT_EQ (json.size(), 1u);
    EXPECT_EQ (json[0]["outcome"].toString(), "history-unreadable");
    EXPECT_EQ (static_cast<int> (json[0]["exitCode"]), EXIT_HISTORY_UNREADABLE);
}

TEST (HistoryCommandLine, TakesLastForHistoryAlone)
{
    // The values sit at the edges of what is accepted: 1 to 2147483647, the largest 32-bit int,
    // with one more refused and not wrapped. "007" is decimal 7, and "-1" after --last is taken as
    // its value, not as another option.
    const struct
    {
        std::vector<std::string> arguments;
        // 0 in the table means that --last was not given. It cannot be confused with a request for
        // 0 entries, since that is refused.
        int last;          // -1: a usage error
        const char* error; // part of the message for a usage error
    } cases[] = {
        { { "history" }, 0, "" },
        { { "history", "--last", "3" }, 3, "" },
        { { "--last=12", "history", "--json" }, 12, "" },
        { { "history", "--last", "007" }, 7, "" },
        { { "history", "--last", "2147483647" }, 2147483647, "" },
        { { "history", "--last" }, -1, "--last needs the number of entries" },
        { { "history", "--last", "0" }, -1, "not '0'" },
        { { "history", "--last", "-1" }, -1, "not '-1'" },
        { { "history", "--last", "x2" }, -1, "not 'x2'" },
        { { "history", "--last", "2147483648" }, -1, "not '2147483648'" },
        { { "history", "--last=" }, -1, "not ''" },
        { { "list", "--last", "2" }, -1, "--last belongs to history only" },
        { { "history", "/tmp" }, -1, "too many arguments for history: '/tmp'" },
        { { "history", "--device", "0" }, -1, "--device belongs to update only" },
    };

    for (const auto& c : cases)
    {
        const auto line = CommandLine::parse (c.arguments);
        const std::string described = c.arguments.back();

        if (c.last < 0)
        {
            // A usage error is checked by a part of its message, so the wording around it may
            // change without touching the table.
            EXPECT_EQ (line.command, CommandLine::Command::invalid) << described;
            EXPECT_NE (line.error.find (c.error), std::string::npos) << line.error;
        }
        else
        {
            EXPECT_EQ (line.command, CommandLine::Command::history) << line.error;
            EXPECT_EQ (line.last, c.last) << described;
        }
    }

    EXPECT_NE (std::string (usageText()).find ("history [--last N]"), std::string::npos);
}
} // namespace

namespace
{
// An attempt as its process leaves it before the first command: in progress.
HistoryEntry inProgressEntry (const char* time, const std::string& attempt, int processId, const std::string& processStart)
{
    // Starts from a finished entry and takes back what an attempt does not know at its beginning:
    // with -1 for record, duration and version, the text has no "in ... s" and shows "?" as the
    // version after.
    auto entry = historytest::doneEntry (time);
    entry.outcome = HISTORY_IN_PROGRESS;
    entry.reachedRecord = -1;
    entry.durationSeconds = -1;
    entry.versionAfter = -1;
    entry.attempt = attempt;
    entry.processId = processId;
    // Kept next to the process id because the system hands ids out again: an id in use proves
    // nothing unless the start matches too.
    entry.processStart = processStart;
    return entry;
}

// A process id that no process has: past the kernel's largest.
constexpr int GONE_PROCESS = 1 << 23;

TEST_F (HistoryCommandTest, AnAttemptShowsOnceAndOneWhoseProcessIsGoneAsInterrupted)
{
    // Completed: its in-progress line gives way to the completion.
    append (inProgressEntry ("2026-12-16T20:01:02Z", "7-1-0", GONE_PROCESS, "boot/1"));
    // Killed midway: its process is gone.
    append (inProgressEntry ("2026-12-16T20:05:00Z", "8-1-0", GONE_PROCESS, "boot/2"));
    // Under way in this very process.
    append (inProgressEntry ("2026-12-16T20:06:00Z", "9-1-0", currentProcessId(), currentProcessStart()));
    // Another process now has the id of a killed one: its start tells them apart.
    append (inProgressEntry ("2026-12-16T20:07:00Z", "10-1-0", currentProcessId(), "another boot/5"));
    // The shared attempt name "7-1-0" is what ties this line to the in-progress one. It is
    // appended last, so the attempt is shown at the end, at the place of its completion, though
    // its time is the earliest.
    auto completed = historytest::doneEntry ("2026-12-16T20:01:02Z");
    completed.attempt = "7-1-0";
    completed.processId = GONE_PROCESS;
    append (completed);

    const auto shown = run ({ "history" });
    EXPECT_EQ (shown.exitCode, EXIT_DONE) << shown.err;
    const std::string files = "  files KXR5MAIN.UPD Ver. 1.23 (900 records), KXR5USB.UPD Ver. 1.23 (150 records)  by kvx-update 0.7.0.0";
    EXPECT_EQ (linesOf (shown.out),
               (std::vector<std::string> { "2026-12-16T20:05:00Z  KVX-R5  Ver. 1.02 -> ?  interrupted: the updater ended without finishing (killed or crashed)" + files,
                                           "2026-12-16T20:06:00Z  KVX-R5  Ver. 1.02 -> ?  in-progress" + files,
                                           "2026-12-16T20:07:00Z  KVX-R5  Ver. 1.02 -> ?  interrupted: the updater ended without finishing (killed or crashed)" + files,
                                           DONE_TEXT }));

    const auto objects = jsonObjects (run ({ "--json", "history" }).out);
    // Five lines in the file but four attempts, plus the result object. The interrupted state is
    // worked out while reading: what was written for these attempts says in progress.
    ASSERT_EQ (objects.size(), 5u);
    EXPECT_EQ (objects[0]["outcome"].toString(), "interrupted");
    EXPECT_EQ (objects[0]["cause"].toString(), HISTORY_CAUSE_UNFINISHED);
    EXPECT_EQ (objects[0]["message"].toString(), HISTORY_UNFINISHED_MESSAGE);
    EXPECT_EQ (static_cast<int> (objects[0]["pid"]), GONE_PROCESS);
    EXPECT_EQ (objects[1]["outcome"].toString(), HISTORY_IN_PROGRESS);
    EXPECT_EQ (objects[2]["outcome"].toString(), "interrupted");
    EXPECT_EQ (objects[3]["outcome"].toString(), "done");
    EXPECT_EQ (objects[3]["attempt"].toString(), "7-1-0");
    EXPECT_EQ (objects[4]["type"].toString(), "result");
}
} // namespace
