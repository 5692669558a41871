// kvx-update's commands run in-process against the simulated bus: what each
// prints, the exit code of each outcome, the JSON lines, and whole transfers
// whose received images are compared with the files.
#include "CommandRun.h"
#include "CommandLine.h"
#include "Commands.h"
#include "ExitCodes.h"
#include "TransferExitCode.h"

#include "record/JsonLine.h"
#include "record/UpdateHistory.h"
#include "device/TransferLock.h"
#include "files/UpdateFiles.h"

#include <SimBus.h>
#include <SimPeer.h>
#include <UpdateFileBuilder.h>
#include <gtest/gtest.h>
#include <platform_window.h>

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// Runs kvx-update in-process against simulated controllers and compares exit codes, text, JSON,
// received images and history with what is expected. KvxUpdateTest gives a test its own lock
// scope, an emptied bus and temporary folders; the test then writes update files, plugs
// controllers and calls run, in that order, because the command looks at both when it starts.
// Three parameterised suites feed tables through one body each: outcomes, replayed sessions and
// updates of several controllers. The bus is a single object for the process, so a test that needs
// fresh controllers resets it midway. The closing tests check exit codes and JSON quoting without
// a bus.
constexpr uint16_t PRODUCT_R5 = 0xB3E5;
constexpr uint16_t PRODUCT_M2 = 0xB3E9;
constexpr int MODEL_R5 = 1;
// Together with USB_RECORDS this makes the 49 records that the progress objects and the "49
// records" texts below count up to. Some expected texts hold 40, 9 and 49 as literals and have to
// follow a change here.
constexpr int MAIN_RECORDS = 40;
constexpr int USB_RECORDS = 9;

// Parses the output line by line, so an object spread over several lines or a stray blank line
// fails. A line that does not parse is still added, which keeps positions and sizes in step with
// the output.
std::vector<juce::var> jsonLines (const std::string& text)
{
    std::vector<juce::var> objects;
    std::istringstream lines (text);

    for (std::string line; std::getline (lines, line);)
    {
        juce::var parsed;
        const auto result = juce::JSON::parse (juce::String::fromUTF8 (line.c_str()), parsed);
        EXPECT_TRUE (result.wasOk() && parsed.isObject()) << "not a JSON object: " << line;
        EXPECT_TRUE (parsed.hasProperty ("type")) << line;
        objects.push_back (parsed);
    }

    return objects;
}

// Keeps the order of the output. An object without a type reads as an empty text and so matches
// none of the names asked for.
std::vector<juce::var> ofType (const std::vector<juce::var>& objects, const char* type)
{
    std::vector<juce::var> found;

    for (const auto& object : objects)
        if (object["type"].toString() == type)
            found.push_back (object);

    return found;
}

//==============================================================================
class KvxUpdateTest : public ::testing::Test
{
protected:
    // The environment is set before a command runs because the lock scope and the history's place
    // reach it that way, not through its arguments. A test class that overrides this has to call
    // it first.
    void SetUp() override
    {
        // This process's simulated bus is a machine of its own: its transfer
        // locks must not meet those of test processes running beside it.
        setenv ("KVX_TRANSFER_LOCK_SCOPE", ("kvx_update_tests." + std::to_string (getpid())).c_str(), 1);
        // The bus outlives the single test, so controllers and their reports from an earlier one
        // would otherwise still be there.
        bus.reset();
        folder = juce::File::createTempFile ("kvx-update");
        ASSERT_TRUE (folder.createDirectory());
        // Every update attempt goes into the history; this test's own.
        stateHome = juce::File::createTempFile ("kvx-update-state");
        // The state folder has a name but is not created: a test starts without a history, and
        // writing the first entry brings the folder into being.
        setenv ("XDG_STATE_HOME", stateHome.getFullPathName().toRawUTF8(), 1);
    }

    // The newest entry of the history, false when it has none.
    bool lastHistoryEntry (HistoryEntry& entry, size_t& count) const
    {
        std::vector<std::string> lines;
        UpdateHistory (UpdateHistory::defaultFile()).readLines (lines);
        count = lines.size();
        // The empty check has to come first, since back() on an empty vector is undefined. The
        // count is set in either case, so a caller can rely on it when the result is false.
        return ! lines.empty() && parseHistoryEntry (lines.back(), entry);
    }

    void TearDown() override
    {
        // The bus goes first, then the messages still queued are dispatched until none is left, so
        // that what this test set off is not delivered during the next one. The folders are
        // deleted after that.
        bus.reset();

        while (platformDispatchMessages() > 0)
        {
        }

        folder.deleteRecursively();
        stateHome.deleteRecursively();
        unsetenv ("XDG_STATE_HOME");
    }

    // Writes a good pair of files, both as version text "123", which the command shows as Ver.
    // 1.23. Calling it again overwrites earlier changes, which tests use to get back to an
    // undamaged pair.
    void writeR5Files()
    {
        writeFile (FILE_INDEX_MAIN, updfile::makeUpdateFile (filesForModel (MODEL_R5)->tag[0], "123", mainPayload));
        writeFile (FILE_INDEX_USB, updfile::makeUpdateFile (filesForModel (MODEL_R5)->tag[1], "123", usbPayload));
    }

    void writeFile (int fileIndex, const std::vector<uint8_t>& bytes)
    {
        ASSERT_TRUE (fileOf (fileIndex).replaceWithData (bytes.data(), bytes.size()));
    }

    // The name comes from the program's own table for the model, so the file lies where the
    // command looks for it. The index is the one used for the tags too: MAIN's or USB's.
    juce::File fileOf (int fileIndex) const { return folder.getChildFile (filesForModel (MODEL_R5)->fileName[fileIndex]); }

    // Returns the id under which the bus knows the controller, needed later for its images,
    // reports and path. The revision carries the version in its hex digits: 0x0102 is listed as
    // Ver. 1.02, and "0123" in next_rev is the 1.23 of the files.
    int plug (uint16_t productId, uint16_t revision, std::map<std::string, std::string> options = {})
    {
        kvxsim::SimDeviceConfig config;
        config.productId = productId;
        config.revision = revision;
        // A completed update restarts the controller at once with the files' version.
        config.options = { { "latency_us", "0" }, { "restart", "1" }, { "restart_ms", "100" }, { "next_rev", "0123" }, { "group", "8" } };

        // Applied after the defaults, so an option given by a test replaces the default of that
        // name: { "restart", "0" } leaves a controller that does not return after its update.
        for (const auto& [key, value] : options)
            config.options[key] = value;

        return bus.plug (config);
    }

    CommandRun run (std::vector<std::string> arguments)
    {
        // A test table is filled before the folder exists, so "DIR" stands in for it until here.
        // The whole argument has to match; the arguments are taken by value, so the caller's list
        // keeps its "DIR".
        for (auto& argument : arguments)
            if (argument == "DIR")
                argument = folder.getFullPathName().toStdString();

        std::ostringstream out, err;
        ConsoleStreams streams { out, err, false };
        CommandRun result;
        result.exitCode = runKvxUpdate (arguments, streams);
        result.out = out.str();
        result.err = err.str();
        return result;
    }

    void expectImagesReceived (int deviceId, bool whole)
    {
        // The pointer is checked with ASSERT before use, since an id the bus does not know would
        // otherwise be dereferenced below.
        const auto* controller = bus.peer (deviceId);
        ASSERT_NE (controller, nullptr);

        if (whole)
        {
            // The expected image is built from the payload with its padding, not read from the
            // update file. This way an error in how the file is cut into records shows up as a
            // difference.
            EXPECT_EQ (controller->receivedImage (FILE_NUMBER_MAIN), updfile::expectedImage (mainPayload));
            EXPECT_EQ (controller->receivedImage (FILE_NUMBER_USB), updfile::expectedImage (usbPayload));
        }
        else
        {
            // An unfinished transfer is judged by USB alone: it is sent after MAIN, so its image
            // must still be empty. How much of MAIN arrived depends on the case and is left open.
            EXPECT_TRUE (controller->receivedImage (FILE_NUMBER_USB).empty());
        }
    }

    kvxsim::SimBus& bus = kvxsim::SimBus::instance();
    juce::File folder;
    juce::File stateHome;
    // The last MAIN record is short and goes out padded.
    const std::vector<uint8_t> mainPayload = updfile::samplePayload (MAIN_RECORDS * 26 - 7, 5);
    // Nine full records of 26 bytes, so nothing is padded here. MAIN above has 40 * 26 - 7 = 1033
    // bytes, which is 39 full records and a last one of 19.
    const std::vector<uint8_t> usbPayload = updfile::samplePayload (USB_RECORDS * 26, 6);
};

//==============================================================================
// Every outcome with its exit code, and what a person reads about it.
struct OutcomeCase
{
    // Becomes the last part of the test's name, so it must be unique within the table and made of
    // letters and digits.
    const char* name;
    std::vector<std::string> arguments;
    // Whether the good pair of update files is written first. Without it the folder exists but is
    // empty.
    bool files;
    // Plugged in this order, which is also the order of the HID numbers: the second element is the
    // one that --device 1 picks. Each pair holds the product and the options that differ from the
    // defaults.
    std::vector<std::pair<uint16_t, std::map<std::string, std::string>>> controllers;
    int exitCode;
    const char* saying; // in the standard output (done) or the error output
    // An index into the controllers above, not an id of the bus. It is used where a transfer took
    // place, so cases that pick the second controller set it to 1.
    size_t target = 0;  // the controller the update goes to
};

// GoogleTest finds this by argument-dependent lookup and prints the name in its messages; without
// it a failing case would be shown as raw bytes.
void PrintTo (const OutcomeCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

// Joins the fixture with the parameter interface, so one body can use run, plug and the payloads
// as well as GetParam.
class Outcome : public KvxUpdateTest, public ::testing::WithParamInterface<OutcomeCase>
{
};

TEST_P (Outcome, EndsWithItsExitCode)
{
    const auto& param = GetParam();

    if (param.files)
        writeR5Files();

    std::vector<int> ids;

    for (const auto& [product, options] : param.controllers)
        ids.push_back (plug (product, 0x0102, options));

    const auto result = run (param.arguments);

    EXPECT_EQ (result.exitCode, param.exitCode) << result.out << result.err;
    // What went well is said in the output, what went wrong in the error output, so the exit code
    // decides where the text is looked for.
    const auto& said = param.exitCode == EXIT_DONE ? result.out : result.err;
    EXPECT_NE (said.find (param.saying), std::string::npos) << "missing \"" << param.saying << "\" in:\n"
                                                            << said;

    // A transfer that failed in MAIN never started USB; one that completed
    // delivered both images whole, whatever the restart showed.
    const bool updated = ! param.arguments.empty() && param.arguments[0] == "update"
        && (param.exitCode == EXIT_DONE || param.exitCode == EXIT_OTHER_VERSION || param.exitCode == EXIT_NOT_BACK);

    // The comparison depends on the numbering: the codes from EXIT_FAILED_NO_ANSWER to
    // EXIT_INTERRUPTED have to stay together as those of transfers that began and did not
    // complete. A code added between them is treated as such here.
    if ((param.exitCode >= EXIT_FAILED_NO_ANSWER && param.exitCode <= EXIT_INTERRUPTED) || updated)
        expectImagesReceived (ids.at (param.target), updated);

    // An update past its checks leaves one entry in the history, naming how it ended.
    const std::map<int, std::pair<std::string, std::string>> entryOfExitCode {
        { EXIT_DONE, { "verified", "" } },
        { EXIT_OTHER_VERSION, { "failed", "other-version" } },
        { EXIT_NOT_BACK, { "done", "not-back" } },
        { EXIT_FAILED_NO_ANSWER, { "failed", "time-out" } },
        { EXIT_FAILED_WRONG_ANSWER, { "failed", "wrong-answer" } },
        { EXIT_FAILED_CONTROLLER_REMOVED, { "failed", "removed" } },
    };
    // A timeout of 0 ends with the same EXIT_DONE as a verified update, so the code cannot tell
    // which outcome the history should have. The arguments are searched for both spellings, with a
    // bounds check before looking at the value that follows.
    bool notWaited = false;

    for (size_t i = 0; i < param.arguments.size(); ++i)
        notWaited = notWaited || param.arguments[i] == "--restart-timeout=0"
            || (param.arguments[i] == "--restart-timeout" && i + 1 < param.arguments.size() && param.arguments[i + 1] == "0");

    const auto expected = entryOfExitCode.find (param.exitCode);
    // EXIT_DONE is also the code of list, check and --help, which leave no entry, hence the look
    // at the first argument. Refusals such as EXIT_NO_CONTROLLER are missing from the map and so
    // count as not attempted.
    const bool attempted = ! param.arguments.empty() && param.arguments[0] == "update" && expected != entryOfExitCode.end();
    HistoryEntry entry;
    size_t entries = 0;
    const bool hasEntry = lastHistoryEntry (entry, entries);
    EXPECT_EQ (entries, attempted ? 1u : 0u);

    if (attempted && hasEntry)
    {
        EXPECT_EQ (entry.outcome, notWaited ? "done" : expected->second.first);
        EXPECT_EQ (entry.cause, notWaited ? "" : expected->second.second);
        EXPECT_EQ (entry.program, "kvx-update");
        EXPECT_EQ (entry.model, "KVX-R5");
        EXPECT_EQ (entry.versionBefore, 102);
        EXPECT_EQ (entry.files[0].records, MAIN_RECORDS);
        EXPECT_EQ (entry.files[1].version, 123);
        if (param.exitCode == EXIT_OTHER_VERSION)
        {
            // The two controllers of this kind in the table come back with 150 and 102; the second
            // is the version they had before, so a restart alone is not taken as proof of an
            // update.
            EXPECT_TRUE (entry.versionAfter == 150 || entry.versionAfter == 102) << entry.versionAfter;
        }
        else
        {
            // 123 is expected where the controller was read back with the files' version. After a
            // failure, a controller that stayed away or a run that did not wait, the version is
            // unknown and recorded as -1.
            EXPECT_EQ (entry.versionAfter, param.exitCode == EXIT_DONE && ! notWaited ? 123 : -1);
        }

        if (param.exitCode == EXIT_FAILED_WRONG_ANSWER)
        {
            // The answer that a controller with the wrong_code option gives; the text of the error
            // shows the same value as FE.
            EXPECT_EQ (entry.answerCode, 0xFE);
        }
    }
}

// No options of its own: such a controller keeps the defaults of plug and restarts with the files'
// version.
const std::map<std::string, std::string> none;

// Fault options count commands, while messages count records, and MAIN's start is command 1. So
// "no_answer" 3 stops at record 2, "wrong_code" 8 at record 7 and "unplug_after" 12 at record 11.
// The lambda takes the name of a case for its test, so a single one can be picked with a filter.
INSTANTIATE_TEST_SUITE_P (
    Commands, Outcome,
    ::testing::Values (
        OutcomeCase { "Help", { "--help" }, false, {}, EXIT_DONE, "Exit status:" },
        OutcomeCase { "Version", { "--version" }, false, {}, EXIT_DONE, "kvx-update " KVX_VERSION_TEXT },
        OutcomeCase { "NoCommand", {}, false, {}, EXIT_USAGE, "no command given" },
        OutcomeCase { "UnknownOption", { "list", "--fast" }, false, {}, EXIT_USAGE, "unknown option '--fast'" },
        OutcomeCase { "DeviceNotANumber", { "update", "DIR", "--device", "x1" }, false, {}, EXIT_USAGE, "not 'x1'" },
        OutcomeCase { "DeviceForList", { "list", "--device", "0" }, false, {}, EXIT_USAGE, "update only" },
        OutcomeCase { "CheckWithoutFolder", { "check" }, false, {}, EXIT_USAGE, "needs the folder" },
        OutcomeCase { "ListNone", { "list" }, false, {}, EXIT_DONE, "No controller connected." },
        OutcomeCase { "ListTwo", { "list" }, false, { { PRODUCT_R5, none }, { PRODUCT_M2, none } }, EXIT_DONE, "KVX-M2    Ver. 1.02" },
        OutcomeCase { "CheckGood", { "check", "DIR" }, true, {}, EXIT_DONE, "KVX-R5: the files to send, Ver. 1.23" },
        OutcomeCase { "CheckEmpty", { "check", "DIR" }, false, {}, EXIT_NO_UPDATE_FILE, "no usable update file" },
        OutcomeCase { "CheckNoFolder", { "check", "/nonexistent/kvx" }, false, {}, EXIT_NO_UPDATE_FILE, "no folder /nonexistent/kvx" },
        OutcomeCase { "UpdateNoFiles", { "update", "DIR" }, false, { { PRODUCT_R5, none } }, EXIT_NO_UPDATE_FILE, "KXR5MAIN.UPD: not found" },
        OutcomeCase { "UpdateNoController", { "update", "DIR" }, true, { { PRODUCT_M2, none } }, EXIT_NO_CONTROLLER, "no KVX-R5 is connected" },
        OutcomeCase { "UpdateTwoControllers", { "update", "DIR" }, true, { { PRODUCT_R5, none }, { PRODUCT_R5, none } }, EXIT_SEVERAL_CONTROLLERS, "pick one with --device" },
        OutcomeCase { "UpdateDeviceOfOtherModel", { "update", "DIR", "--device", "0" }, true, { { PRODUCT_M2, none }, { PRODUCT_R5, none } }, EXIT_NO_CONTROLLER, "no KVX-R5 has HID number 0" },
        OutcomeCase { "UpdateEmptyFolderName", { "update", "" }, true, {}, EXIT_USAGE, "not an empty name" },
        OutcomeCase { "RestartTimeoutNotANumber", { "update", "DIR", "--restart-timeout", "soon" }, false, {}, EXIT_USAGE, "not 'soon'" },
        OutcomeCase { "RestartTimeoutForList", { "list", "--restart-timeout=3" }, false, {}, EXIT_USAGE, "update only" },
        OutcomeCase { "RecordWithoutFile", { "update", "DIR", "--record" }, false, {}, EXIT_USAGE, "--record needs the file" },
        OutcomeCase { "RecordEmptyFile", { "update", "DIR", "--record=" }, false, {}, EXIT_USAGE, "--record needs the file" },
        OutcomeCase { "RecordForCheck", { "check", "DIR", "--record", "x.jsonl" }, false, {}, EXIT_USAGE, "--record belongs to update only" },
        OutcomeCase { "AllForList", { "list", "--all" }, false, {}, EXIT_USAGE, "--all belongs to update only" },
        OutcomeCase { "AllWithRecord", { "update", "DIR", "--all", "--record", "x.jsonl" }, true, {}, EXIT_USAGE, "leave out --all" },
        OutcomeCase { "AllNoController", { "update", "DIR", "--all" }, true, { { PRODUCT_M2, none } }, EXIT_NO_CONTROLLER, "no KVX-R5 is connected" },
        OutcomeCase { "AllDeviceOfOtherModel", { "update", "DIR", "--all", "--device", "1", "--device", "0" }, true, { { PRODUCT_M2, none }, { PRODUCT_R5, none } }, EXIT_NO_CONTROLLER, "no KVX-R5 has HID number 0" },
        OutcomeCase { "DeviceTwiceWithoutAllTakesTheLast", { "update", "DIR", "--device=0", "--device=1", "--restart-timeout=0" }, true, { { PRODUCT_R5, none }, { PRODUCT_R5, none } }, EXIT_DONE, "Updating HID 1", 1 },
        OutcomeCase { "UpdateVerified", { "update", "DIR" }, true, { { PRODUCT_R5, none } }, EXIT_DONE, "Done: the KVX-R5 restarted with Ver. 1.23 (49 records" },
        OutcomeCase { "UpdateNotReadBack", { "update", "DIR", "--restart-timeout", "0" }, true, { { PRODUCT_R5, { { "restart", "0" } } } }, EXIT_DONE, "its version was not read back (--restart-timeout 0)" },
        OutcomeCase { "RestartedWithOtherVersion", { "update", "DIR" }, true, { { PRODUCT_R5, { { "next_rev", "0150" } } } }, EXIT_OTHER_VERSION, "restarted with Ver. 1.50, not with Ver. 1.23" },
        OutcomeCase { "RestartedAsTheOldVersion", { "update", "DIR" }, true, { { PRODUCT_R5, { { "next_rev", "0102" } } } }, EXIT_OTHER_VERSION, "restarted with Ver. 1.02, not with Ver. 1.23" },
        OutcomeCase { "NeverBack", { "update", "DIR", "--restart-timeout=1" }, true, { { PRODUCT_R5, { { "restart", "0" } } } }, EXIT_NOT_BACK, "did not come back after the update; its version was not read back. Unplug it, plug it in again, look at its version with kvx-update list" },
        OutcomeCase { "BackLaterThanTheBound", { "update", "DIR", "--restart-timeout=1" }, true, { { PRODUCT_R5, { { "restart_ms", "3000" } } } }, EXIT_NOT_BACK, "did not come back" },
        OutcomeCase { "SeveralWithoutPorts", { "update", "DIR", "--device=1" }, true, { { PRODUCT_R5, none }, { PRODUCT_R5, none } }, EXIT_NOT_BACK, "cannot be read back", 1 },
        OutcomeCase { "UpdatePickedDevice", { "update", "DIR", "--device=1", "--restart-timeout=0" }, true, { { PRODUCT_R5, none }, { PRODUCT_R5, none } }, EXIT_DONE, "Updating HID 1", 1 },
        OutcomeCase { "NoAnswer", { "update", "DIR" }, true, { { PRODUCT_R5, { { "no_answer", "3" } } } }, EXIT_FAILED_NO_ANSWER, "did not answer in time at record 2 of 40 of KXR5MAIN.UPD" },
        OutcomeCase { "WrongAnswer", { "update", "DIR" }, true, { { PRODUCT_R5, { { "wrong_code", "8" } } } }, EXIT_FAILED_WRONG_ANSWER, "at record 7 of 40" },
        OutcomeCase { "ControllerRemoved", { "update", "DIR" }, true, { { PRODUCT_R5, { { "unplug_after", "12" } } } }, EXIT_FAILED_CONTROLLER_REMOVED, "at record 11 of 40 of KXR5MAIN.UPD (MAIN)" }),
    [] (const ::testing::TestParamInfo<OutcomeCase>& info) { return std::string (info.param.name); });

//==============================================================================
// A controller that can be found but not opened: the advice names the rule.
TEST_F (KvxUpdateTest, ControllerThatCannotBeOpenedSaysHowToGetAccess)
{
    writeR5Files();
    const int id = plug (PRODUCT_R5, 0x0102);
    // The controller stays visible on the bus and only opening it fails, which is what tells
    // EXIT_NO_ACCESS apart from EXIT_NO_CONTROLLER.
    ASSERT_TRUE (bus.setFault (id, "open_read", "always"));

    const auto result = run ({ "update", "DIR" });

    EXPECT_EQ (result.exitCode, EXIT_NO_ACCESS) << result.err;
    // The message must lead to a remedy: the name of the rules file and the udevadm call that
    // applies it to a controller already plugged in.
    EXPECT_NE (result.err.find ("70-kvx-controllers.rules"), std::string::npos) << result.err;
    EXPECT_NE (result.err.find ("udevadm trigger"), std::string::npos) << result.err;
}

// Each unusable file is named with its path and the reason.
TEST_F (KvxUpdateTest, CheckNamesEachUnusableFileAndWhy)
{
    writeR5Files();
    auto damaged = updfile::makeUpdateFile (filesForModel (MODEL_R5)->tag[1], "123", usbPayload);
    // One flipped bit at byte 40 leaves the tag, the version and the length as they were, so the
    // expected text still shows Ver. 1.23 and 9 records. The checksum alone no longer agrees.
    damaged[40] ^= 0x01;
    writeFile (FILE_INDEX_USB, damaged);
    const auto m2Main = folder.getChildFile ("KXM2MAIN.UPD");
    ASSERT_TRUE (m2Main.replaceWithText ("short"));
    const auto zetaMain = folder.getChildFile ("KVX-ZETA_MAIN.UPD");
    // A complete file with a valid checksum but the tag of another model, under the name of a
    // KVX-ZETA file: the tag inside decides, not the file name. Its USB counterpart is not
    // written, which gives the "not found" case.
    const auto otherTag = updfile::makeUpdateFile ("KVX-R5 MAIN     Ver", "123", mainPayload);
    ASSERT_TRUE (zetaMain.replaceWithData (otherTag.data(), otherTag.size()));

    const auto result = run ({ "check", "DIR" });
    // Unusable files do not make the check fail as long as something can be sent, and the MAIN
    // file of the KVX-R5 is still good. Nothing usable at all gives EXIT_NO_UPDATE_FILE, as the
    // CheckEmpty case shows.
    EXPECT_EQ (result.exitCode, EXIT_DONE);

    // Each text spans the path and the lines below it, so a reason printed under the wrong file is
    // not accepted.
    for (const std::string& expected : { fileOf (FILE_INDEX_USB).getFullPathName().toStdString() + "\n        tag \"KVX-R5 USB      Ver\", Ver. 1.23, 9 records, checksum bad\n        unusable: checksum wrong",
                                         m2Main.getFullPathName().toStdString() + "\n        unusable: too short for an update file (5 bytes, at least 34)",
                                         zetaMain.getFullPathName().toStdString() + "\n        unusable: has the tag \"KVX-R5 MAIN     Ver\", not \"KVX-ZETA MAIN   Ver\"",
                                         std::string ("KVX-ZETA_USB.UPD\n        unusable: not found") })
        EXPECT_NE (result.out.find (expected), std::string::npos) << "missing:\n"
                                                                  << expected << "\nin:\n"
                                                                  << result.out;
}

//==============================================================================
// --json: every line one object, the last one the result; the update's
// progress runs up to the whole and its start names the files.
TEST_F (KvxUpdateTest, JsonGivesOneObjectPerLineEndingWithTheResult)
{
    writeR5Files();
    plug (PRODUCT_R5, 0x0102);

    // The last command lacks its folder and ends as a usage error. It is in the list because a
    // script reading JSON must get a result object then too, not a text in the error output.
    for (const auto& command : { std::vector<std::string> { "--json", "list" },
                                 std::vector<std::string> { "check", "DIR", "--json" },
                                 std::vector<std::string> { "--json", "update", "DIR" },
                                 std::vector<std::string> { "--json", "update" } })
    {
        const auto result = run (command);
        EXPECT_TRUE (result.err.empty()) << result.err;
        const auto objects = jsonLines (result.out);
        ASSERT_FALSE (objects.empty()) << command[1];
        const auto& last = objects.back();
        EXPECT_EQ (last["type"].toString(), "result");
        EXPECT_EQ (static_cast<int> (last["exitCode"]), result.exitCode);
        // The exit code of the run, the number in the result and the outcome's name have to agree,
        // so a reader may use whichever it has.
        EXPECT_EQ (last["outcome"].toString(), exitCodeName (result.exitCode));
        EXPECT_EQ (ofType (objects, "result").size(), 1u);
    }

    // The update above restarted the controller with the files' version.
    bus.reset();
    plug (PRODUCT_R5, 0x0102);
    const auto listed = jsonLines (run ({ "--json", "list" }).out);
    ASSERT_EQ (ofType (listed, "controller").size(), 1u);
    // Copied, not referenced: the vector returned by ofType is a temporary that ends with this
    // statement.
    const auto controller = ofType (listed, "controller")[0];
    EXPECT_EQ (controller["model"].toString(), "KVX-R5");
    EXPECT_EQ (controller["firmware"].toString(), "1.02");
    EXPECT_EQ (static_cast<int> (controller["hidNo"]), 0);
    EXPECT_TRUE (controller["path"].toString().isNotEmpty());

    const auto checked = jsonLines (run ({ "--json", "check", "DIR" }).out);
    // Six files are two for each of the three models, MAIN and USB. Files that are missing are
    // listed as well, since the folder holds those of the KVX-R5 alone.
    EXPECT_EQ (ofType (checked, "file").size(), 6u);
    EXPECT_EQ (ofType (checked, "model").size(), 3u);
    EXPECT_TRUE (static_cast<bool> (ofType (checked, "model")[0]["chosen"]));
    EXPECT_EQ (static_cast<int> (ofType (checked, "file")[0]["records"]), MAIN_RECORDS);

    bus.reset();
    plug (PRODUCT_R5, 0x0102);
    const auto updated = jsonLines (run ({ "--json", "update", "DIR" }).out);
    const auto start = ofType (updated, "start");
    ASSERT_EQ (start.size(), 1u);
    EXPECT_EQ (static_cast<int> (start[0]["mainRecords"]), MAIN_RECORDS);
    EXPECT_EQ (static_cast<int> (start[0]["usbRecords"]), USB_RECORDS);
    const auto progress = ofType (updated, "progress");
    ASSERT_FALSE (progress.empty());
    // The records counted so far may stay the same from one step to the next but must not fall,
    // also not where USB begins: the count runs on from 40 and does not start again.
    int previous = 0;

    for (const auto& step : progress)
    {
        EXPECT_GE (static_cast<int> (step["records"]), previous);
        previous = step["records"];
        EXPECT_EQ (static_cast<int> (step["total"]), MAIN_RECORDS + USB_RECORDS);
    }

    // The loop above would accept progress that stops short; this demands that the last step
    // reached the whole, 40 + 9 = 49.
    EXPECT_EQ (previous, MAIN_RECORDS + USB_RECORDS);
    EXPECT_EQ (progress.back()["file"].toString(), "USB");
    EXPECT_EQ (updated.back()["outcome"].toString(), "done");
    EXPECT_TRUE (static_cast<bool> (updated.back()["verified"]));
    EXPECT_EQ (updated.back()["versionBefore"].toString(), "1.02");
    EXPECT_EQ (updated.back()["versionAfter"].toString(), "1.23");

    // Not read back: neither verified nor a version after.
    bus.reset();
    plug (PRODUCT_R5, 0x0102, { { "restart", "0" } });
    // back() refers into a temporary vector, so the object is copied. The controller stays away
    // after its update, and the timeout of 1 keeps the wait for it short.
    const auto unverified = jsonLines (run ({ "--json", "update", "DIR", "--restart-timeout", "1" }).out).back();
    EXPECT_EQ (unverified["outcome"].toString(), "not-back");
    EXPECT_FALSE (static_cast<bool> (unverified["verified"]));
    // A missing property reads as void as well, so hasProperty is needed to tell a null that was
    // written from a member that was left out.
    EXPECT_TRUE (unverified.hasProperty ("versionAfter") && unverified["versionAfter"].isVoid());
}

// A file of the model that the probe skips is named with the reason, not
// shown as a file of no records.
TEST_F (KvxUpdateTest, SkippedFileIsNamedWithItsReason)
{
    writeR5Files();
    // MAIN is damaged and USB is not, so the update still has one file to send and ends with
    // EXIT_DONE. The person must learn from the output that MAIN was left out.
    auto damaged = updfile::makeUpdateFile (filesForModel (MODEL_R5)->tag[0], "123", mainPayload);
    damaged[40] ^= 0x01;
    writeFile (FILE_INDEX_MAIN, damaged);
    plug (PRODUCT_R5, 0x0102);

    const auto result = run ({ "update", "DIR" });

    EXPECT_EQ (result.exitCode, EXIT_DONE) << result.err;
    // The text is cut before the checksums themselves, whose values depend on the payload.
    EXPECT_NE (result.out.find ("KXR5MAIN.UPD skipped (checksum wrong (the file says "), std::string::npos) << result.out;
}

//==============================================================================
// Another updater's transfer lock, held here as a second process would hold
// it: on the controller itself or on every one of its model, the update is
// refused with its own exit code before a single report goes out; on another
// controller or model it goes ahead.
TEST_F (KvxUpdateTest, ControllerThatAnotherUpdaterHoldsIsRefusedBeforeAnythingIsSent)
{
    constexpr int MODEL_M2 = 2;
    writeR5Files();
    // Takes the path from the command's own list, because the lock has to be held under the same
    // name the update will ask for. It returns an empty text unless exactly one controller is
    // listed, which the ASSERT in the loop catches.
    const auto listedPath = [this] {
        const auto listed = ofType (jsonLines (run ({ "--json", "list" }).out), "controller");
        return listed.size() == 1 ? listed[0]["path"].toString().toStdString() : std::string();
    };

    const struct
    {
        const char* name;
        int model;
        bool samePath; // else the whole model, or another path of it
        // An empty path locks the whole model. It is null where samePath is set, because the path
        // of the plugged controller is used then and this one is not read.
        const char* otherPath;
        int exitCode;
    } cases[] = {
        { "this controller", MODEL_R5, true, nullptr, EXIT_CONTROLLER_BUSY },
        { "every KVX-R5", MODEL_R5, false, "", EXIT_CONTROLLER_BUSY },
        { "another KVX-R5", MODEL_R5, false, "/dev/hidraw99", EXIT_DONE },
        { "every KVX-M2", MODEL_M2, false, "", EXIT_DONE },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh controller per case: the reports of the case before would otherwise count in the
        // check that nothing was sent.
        bus.reset();
        const int id = plug (PRODUCT_R5, 0x0102, { { "restart", "0" } });
        const std::string path = listedPath();
        ASSERT_FALSE (path.empty());

        // Declared inside the loop, so the lock is given up at the end of each round and does not
        // reach into the next case.
        TransferLock otherUpdater;
        ASSERT_EQ (otherUpdater.take (c.model, c.samePath ? path : c.otherPath), TransferLock::Outcome::taken);
        const auto result = run ({ "update", "DIR", "--restart-timeout", "0" });

        EXPECT_EQ (result.exitCode, c.exitCode) << result.err;

        if (c.exitCode == EXIT_CONTROLLER_BUSY)
        {
            const std::string said = "kvx-update: the KVX-R5 at HID 0 (" + path + ") is busy: another updater holds it: ";
            EXPECT_EQ (result.err.rfind (said, 0), 0u) << result.err;
            // The holder's process id is this process's own, since the lock is held here. That the
            // run is refused all the same shows that two lock objects of one process exclude each
            // other too.
            EXPECT_NE (result.err.find ("(pid " + std::to_string (getpid()) + "). Nothing was sent."), std::string::npos) << result.err;
            EXPECT_TRUE (result.out.empty()) << result.out;
            // Asks the bus, not the command: the message claims that nothing was sent, and the
            // controller's own record has to bear it out.
            EXPECT_TRUE (bus.writtenReports (id).empty()) << bus.writtenReports (id).size() << " reports sent";
        }
        else
        {
            expectImagesReceived (id, true);
        }

        // A transfer that ended gives the controller back.
        TransferLock next;
        // Taken while the other updater still holds its lock. After a refusal the controller is
        // therefore still busy; after a finished update it must be free, as that other lock covers
        // something else.
        EXPECT_EQ (next.take (MODEL_R5, path), c.exitCode == EXIT_DONE ? TransferLock::Outcome::taken : TransferLock::Outcome::busy);
    }

    // With --json the result says busy.
    bus.reset();
    plug (PRODUCT_R5, 0x0102);
    TransferLock otherUpdater;
    ASSERT_EQ (otherUpdater.take (MODEL_R5, listedPath()), TransferLock::Outcome::taken);
    const auto objects = jsonLines (run ({ "--json", "update", "DIR" }).out);
    ASSERT_FALSE (objects.empty());
    // A start object would tell a reader that a transfer began, so the refusal has to come before
    // it is written.
    EXPECT_TRUE (ofType (objects, "start").empty());
    EXPECT_EQ (objects.back()["outcome"].toString(), "busy");
    EXPECT_EQ (static_cast<int> (objects.back()["exitCode"]), EXIT_CONTROLLER_BUSY);
}

//==============================================================================
// --record: a session's trace, written by the transfer core, replayed by a
// simulated controller against this build.
class RecordedSession : public KvxUpdateTest
{
protected:
    void SetUp() override
    {
        // The base goes first, as it empties the bus and sets up the history. The variable after
        // it names the folder where a simulated controller looks for the trace given by its
        // "replay" option.
        KvxUpdateTest::SetUp();
        traces = juce::File::createTempFile ("kvx-traces");
        ASSERT_TRUE (traces.createDirectory());
        setenv ("KVX_SIM_REPLAY_DIR", traces.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        // Undone in the reverse order of SetUp, with the base last.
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
        // Lines of the other direction, the controller's answers, are passed over. The data stays
        // as the text in the trace, so comparing two lists compares the commands byte for byte.
        std::vector<std::string> commands;

        for (const auto& line : ofType (traceLines (name), "report"))
            if (line["dir"].toString() == "out")
                commands.push_back (line["data"].toString().toStdString());

        return commands;
    }

    // A missing entry is reported but does not stop the caller, as a fatal assertion cannot be
    // used in a function with a return value; the entry then has its default values.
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
    // Options of the controller that is recorded. The one that replays does not get them: its
    // faults must come out of the trace.
    std::map<std::string, std::string> recordedController;
    int exitCode;
    // Added after "update DIR" in both runs, so the recorded and the replayed command line differ
    // in the name of the trace alone.
    std::vector<std::string> arguments = {};
};

// As for OutcomeCase: the name stands for the case in GoogleTest's messages.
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
    // Works on a copy, so the second trace is not added on top of the first. It sees arguments by
    // reference and therefore must be called after "update DIR" has been put in front.
    const auto withTrace = [&] (const char* name) {
        auto all = arguments;
        all.insert (all.end(), { "--record", tracePath (name) });
        return all;
    };
    const auto recorded = run (withTrace ("recorded.jsonl"));
    // Stops here if the recording did not end as intended, since comparing a replay with it would
    // then say nothing about the case.
    ASSERT_EQ (recorded.exitCode, param.exitCode) << recorded.err;
    // Read before the second run, which adds a newer entry to the same history.
    const auto recordedEntry = newestEntry();
    // Copied before the reset below, which removes the controller together with what it received.
    const auto recordedImage = bus.peer (recordedId)->receivedImage (FILE_NUMBER_MAIN);

    bus.reset();
    // The version before the update must be the recorded one, so the revision is the same. How
    // this controller behaves comes from the trace.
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
    // The controller followed its trace to the end: the updater neither stopped early nor sent a
    // command that differs.
    EXPECT_EQ (bus.peer (replayId)->state(), "replay-done");

    const auto commands = commandsOf ("recorded.jsonl");
    // Two empty lists would be equal, so the comparison below needs proof that something was
    // recorded.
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
        // Both traces are held against the entry of the first run; the checks above have already
        // shown that the second run's outcome is the same.
        EXPECT_EQ (lines.back()["outcome"].toString().toStdString(), recordedEntry.outcome);
    }
}

// One case for each way a session can end, and two that complete: one without a fault, and one
// where the controller reports a wrong position and the transfer still succeeds. NeverBack sets a
// timeout of 1 so that neither of its two runs waits long.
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
    // Has to match the "group" option that plug sets; it serves the static_assert below, which
    // keeps the changed records away from a group's end.
    constexpr int GROUP = 8; // the fixture's controllers
    writeR5Files();
    plug (PRODUCT_R5, 0x0102, { { "restart", "0" } });
    // One good recording serves both cases. The timeout of 0 leaves the restart out, so the trace
    // is about the transfer.
    ASSERT_EQ (run ({ "update", "DIR", "--restart-timeout", "0", "--record", tracePath ("recorded.jsonl") }).exitCode, EXIT_DONE);

    const struct
    {
        const char* name;
        int fileIndex;
        // Counted in the payload, not in the file: 2 * 26 + 5 = 57 is byte 5 of the third record,
        // and 26 + 20 = 46 is byte 20 of the second.
        size_t changedByte; // in the file's records
        // For the USB case 1 + 40 + 1 + 3 = 45: MAIN's start, its 40 records, USB's start and the
        // third USB record. For MAIN it is 1 + 2 = 3.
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
        // Puts both files back first. Without it the USB file changed in the first case would
        // still be there in the second, and more than one record would differ from the trace.
        writeR5Files();
        auto changed = c.fileIndex == FILE_INDEX_MAIN ? mainPayload : usbPayload;
        // XOR with a value other than 0 changes the byte whatever it was, so the command is sure
        // to differ from the recorded one.
        changed[c.changedByte] ^= 0x5A;
        // The file is built anew from the changed payload and not patched, so it passes the check
        // of its checksum and is sent, where a damaged one would be skipped.
        writeFile (c.fileIndex, updfile::makeUpdateFile (filesForModel (MODEL_R5)->tag[c.fileIndex], "123", changed));

        bus.reset();
        const int replayId = plug (PRODUCT_R5, 0x0102, { { "replay", "recorded.jsonl" }, { "replay_speed", "0" } });
        const auto replayed = run ({ "update", "DIR", "--restart-timeout", "0" });

        EXPECT_EQ (replayed.exitCode, c.exitCode) << replayed.err;
        // The remainder gives the place within the record, 57 % 26 = 5 and 46 % 26 = 20; the
        // offset adds the bytes of the command that stand before the record's data.
        const size_t dataByte = CMD_RECORD_OFFSET + c.changedByte % 26;
        EXPECT_EQ (bus.peer (replayId)->state(), "replay-mismatch " + std::to_string (c.commandNumber) + " byte " + std::to_string (dataByte));
        // The count equals the number of the differing command, so the updater neither sent it
        // again nor went on to the next one.
        EXPECT_EQ (bus.writtenReportCount (replayId), static_cast<uint64_t> (c.commandNumber));
    }
}

// A trace that cannot be written ends the run before anything is sent, and
// a run that ends before its update begins leaves a file of that name alone.
TEST_F (RecordedSession, TraceThatCannotBeWrittenEndsTheRunFirst)
{
    writeR5Files();
    // One controller serves the three cases: since nothing may be sent to it, it stays as it was
    // plugged.
    const int id = plug (PRODUCT_R5, 0x0102);
    // Plays two parts: a file where a folder would be needed, and later an existing file that a
    // run without a controller must leave as it is.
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
        // The run failed before an attempt began, so the history stays empty.
        EXPECT_FALSE (lastHistoryEntry (entry, entries));
    }

    // No controller of the model: nothing began, and the file is as it was.
    bus.reset();
    // The path could be written to this time, but the run ends for lack of a controller. Opening
    // the trace too early would have emptied the file, or created new.jsonl in the run below.
    const auto result = run ({ "update", "DIR", "--record", tracePath ("a-file") });
    EXPECT_EQ (result.exitCode, EXIT_NO_CONTROLLER);
    EXPECT_EQ (traces.getChildFile ("a-file").loadFileAsString(), "kept");
    run ({ "update", "DIR", "--record", tracePath ("new.jsonl") });
    EXPECT_FALSE (traces.getChildFile ("new.jsonl").exists());
}

// What a user hands over names nothing of theirs: the folder by its last name,
// no device path, and every line is one JSON object of a known type.
TEST_F (RecordedSession, TraceNamesTheFolderByItsLastNameOnly)
{
    writeR5Files();
    plug (PRODUCT_R5, 0x0102, { { "restart", "0" } });
    ASSERT_EQ (run ({ "update", "DIR", "--restart-timeout", "0", "--record", tracePath ("t.jsonl") }).exitCode, EXIT_DONE);

    const auto text = traces.getChildFile ("t.jsonl").loadFileAsString();
    // The parent folder is looked for, because the folder's own last name is allowed and does
    // appear in the header.
    EXPECT_FALSE (text.contains (folder.getParentDirectory().getFullPathName())) << "a path in the trace";
    EXPECT_FALSE (text.contains ("hid#")) << "a device path in the trace";

    const auto lines = traceLines ("t.jsonl");
    ASSERT_FALSE (lines.empty());
    const auto& header = lines.front();
    EXPECT_EQ (static_cast<int> (header["format"]), 1);
    EXPECT_EQ (header["program"].toString(), "kvx-update");
    EXPECT_EQ (header["folder"].toString(), folder.getFileName());
    EXPECT_EQ (header["controller"]["model"].toString(), "KVX-R5");
    // In the trace the version is the whole number of hundredths, as in the history; the text
    // "1.02" belongs to the output of the command.
    EXPECT_EQ (static_cast<int> (header["controller"]["versionBefore"]), 102);
    ASSERT_EQ (header["files"].size(), 2);
    EXPECT_EQ (header["files"][0]["name"].toString(), "KXR5MAIN.UPD");
    EXPECT_EQ (static_cast<int> (header["files"][1]["records"]), USB_RECORDS);

    // Every command and its answer, MAIN and USB, each with its start.
    const auto reports = ofType (lines, "report");
    // Twice 1 + 40 + 1 + 9 = 51 commands, each with its answer, so 102 lines. An answer missing
    // from the trace or a record sent twice would change the number.
    EXPECT_EQ (reports.size(), 2u * (1 + MAIN_RECORDS + 1 + USB_RECORDS));
    juce::int64 before = 0;

    for (const auto& line : lines)
    {
        const juce::String type = line["type"].toString();
        EXPECT_TRUE (type == "kvx-trace" || type == "report" || type == "device" || type == "outcome") << type;
        // Equal times are allowed, since several lines can fall on the same reading; going back is
        // not, as a replay follows the recorded times.
        EXPECT_GE (static_cast<juce::int64> (line["t"]), before);
        before = static_cast<juce::int64> (line["t"]);
    }
}

//==============================================================================
// update --all: every controller of the files' model at once, each with its
// own transfer, outcome and history entry; what one does never touches another.
struct AllController
{
    uint16_t product;
    std::map<std::string, std::string> options;
    // Exit codes are 0 or more, so the two negative markers can share the field, and the test
    // tells them apart from codes by the sign alone.
    int result;                        // the exit code of its result, or one of these:
    static constexpr int SKIPPED = -1; // of another model, or not chosen: nothing sent
    static constexpr int ARRIVED = -2; // plugged during the run: nothing sent
};

struct AllCase
{
    const char* name;
    // A timeout of 0 must be written here as the single argument "--restart-timeout=0", because
    // the test looks for exactly that to decide whether versions are read back.
    std::vector<std::string> arguments; // after "update DIR --all"
    std::vector<AllController> controllers;
    int exitCode;
    // Looked for in the message of the summary object, as the test runs with --json. An empty text
    // is found in whatever the message is, so cases without one check nothing here.
    const char* saying = ""; // in the error output
};

void PrintTo (const AllCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

class UpdateAll : public KvxUpdateTest, public ::testing::WithParamInterface<AllCase>
{
};

TEST_P (UpdateAll, EachControllerEndsOnItsOwn)
{
    const auto& param = GetParam();
    writeR5Files();
    std::vector<int> ids;
    // Kept apart from ids: these are plugged while the update is running, and their ids are
    // collected in a list of their own.
    std::vector<AllController> arriving;

    for (const auto& controller : param.controllers)
    {
        if (controller.result == AllController::ARRIVED)
            arriving.push_back (controller);
        else
            ids.push_back (plug (controller.product, 0x0102, controller.options));
    }

    // A controller plugged once the first one is well under way.
    std::vector<int> arrivedIds;
    // The command runs on the test's own thread until it ends, so plugging a controller meanwhile
    // needs a second one.
    std::thread plugger ([&] {
        if (arriving.empty())
            return;

        // Waits for six reports to the first controller, looking every 2 ms, 2000 times at most or
        // about 4 s. The bound keeps the test from hanging if no transfer starts; the controllers
        // are plugged then all the same. At least one controller has to be there from the start,
        // or front() would be undefined.
        for (int wait = 0; wait < 2000 && bus.writtenReports (ids.front()).size() < 6; ++wait)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));

        for (const auto& controller : arriving)
            arrivedIds.push_back (plug (controller.product, 0x0102, controller.options));
    });

    auto arguments = std::vector<std::string> { "--json", "update", "DIR", "--all" };
    arguments.insert (arguments.end(), param.arguments.begin(), param.arguments.end());
    const auto result = run (arguments);
    // arrivedIds is filled by the thread without a lock, so it may not be read before the join.
    plugger.join();

    EXPECT_EQ (result.exitCode, param.exitCode) << result.out;
    const auto objects = jsonLines (result.out);
    ASSERT_FALSE (objects.empty());
    EXPECT_EQ (objects.back()["type"].toString(), "summary");
    EXPECT_EQ (static_cast<int> (objects.back()["exitCode"]), param.exitCode);
    EXPECT_NE (objects.back()["message"].toString().toStdString().find (param.saying), std::string::npos) << objects.back()["message"].toString();

    // Each controller's result by its path.
    std::map<std::string, juce::var> resultOf;

    // The path is the key because it is the name shared by the output and the bus, while the order
    // of the results need not be that of the ids.
    for (const auto& object : ofType (objects, "result"))
        resultOf[object["controller"]["path"].toString().toStdString()] = object;

    std::vector<std::string> expectedOutcomes;
    size_t next = 0;
    size_t nextArrived = 0;

    for (const auto& controller : param.controllers)
    {
        const bool arrivedLater = controller.result == AllController::ARRIVED;
        // Two counters, since the controllers went into two lists: each marches on when one of its
        // kind comes up, which pairs the table's rows with the ids again.
        const int id = arrivedLater ? arrivedIds.at (nextArrived++) : ids.at (next++);
        const std::string path = bus.interfacePath (id);
        SCOPED_TRACE (path);

        if (controller.result < 0)
        {
            // No result object, no report on the bus, but a mention under "skipped" or "arrived":
            // the person is told about a controller that was left alone.
            EXPECT_EQ (resultOf.count (path), 0u);
            EXPECT_TRUE (bus.writtenReports (id).empty()) << bus.writtenReports (id).size() << " reports sent";
            const auto listed = ofType (objects, arrivedLater ? "arrived" : "skipped");
            EXPECT_TRUE (std::any_of (listed.begin(), listed.end(), [&] (const juce::var& o) { return o["controller"]["path"].toString().toStdString() == path; }));
            continue;
        }

        // Has to stop the test before the access below, as operator[] would add an empty element
        // and so spoil the size check after the loop.
        ASSERT_EQ (resultOf.count (path), 1u);
        const auto& own = resultOf[path];
        EXPECT_EQ (static_cast<int> (own["exitCode"]), controller.result) << own["message"].toString();
        // A controller that did not come back has still received both files whole; what is missing
        // is the proof by its version.
        const bool completed = controller.result == EXIT_DONE || controller.result == EXIT_NOT_BACK;
        expectImagesReceived (id, completed);
        const bool readBack = completed && std::find (param.arguments.begin(), param.arguments.end(), "--restart-timeout=0") == param.arguments.end();
        EXPECT_EQ (static_cast<bool> (own["verified"]), controller.result == EXIT_DONE && readBack);
        // The history tells the three apart: "verified" where the version was read back, "done"
        // where the transfer completed without that, "failed" for the rest.
        expectedOutcomes.push_back (controller.result == EXIT_DONE           ? (readBack ? "verified" : "done")
                                        : controller.result == EXIT_NOT_BACK ? "done"
                                                                             : "failed");
    }

    // Results under a path that belongs to none of the table's controllers would pass the loop
    // unseen; the number gives them away.
    EXPECT_EQ (resultOf.size(), expectedOutcomes.size());

    // One history entry per controller updated.
    std::vector<std::string> lines;
    UpdateHistory (UpdateHistory::defaultFile()).readLines (lines);
    std::vector<std::string> outcomes;

    for (const auto& text : lines)
    {
        HistoryEntry entry;
        ASSERT_TRUE (parseHistoryEntry (text, entry));
        outcomes.push_back (entry.outcome);
    }

    // The transfers run side by side, so the order in which their entries are written is not
    // fixed. Sorting both lists compares which outcomes there are, and how many, without the
    // order.
    std::sort (outcomes.begin(), outcomes.end());
    std::sort (expectedOutcomes.begin(), expectedOutcomes.end());
    EXPECT_EQ (outcomes, expectedOutcomes);
}

// The delay, where plug's default is 0, keeps the transfers going long enough for the third
// controller to be plugged while they run.
const std::map<std::string, std::string> slow { { "latency_us", "3000" } };

// The exit code of the whole follows from the parts. Two controllers that fail with time-out give
// that code, though at different records; failures of two kinds, or a failure beside a success,
// give EXIT_SOME_FAILED. A skipped or arriving controller has no say in it.
INSTANTIATE_TEST_SUITE_P (
    Controllers, UpdateAll,
    ::testing::Values (
        AllCase { "AllVerified", {}, { { PRODUCT_R5, none, EXIT_DONE }, { PRODUCT_R5, none, EXIT_DONE }, { PRODUCT_R5, none, EXIT_DONE } }, EXIT_DONE },
        AllCase { "OneRemovedOthersFinish", { "--restart-timeout=0" }, { { PRODUCT_R5, none, EXIT_DONE }, { PRODUCT_R5, { { "unplug_after", "12" } }, EXIT_FAILED_CONTROLLER_REMOVED }, { PRODUCT_R5, none, EXIT_DONE } }, EXIT_SOME_FAILED, "1 of 3 KVX-R5 failed:\n  HID 1 (controller-removed): the controller was removed (or another one plugged in) during the transfer, at record 11 of 40 of KXR5MAIN.UPD" },
        AllCase { "FailuresOfTwoKindsBesideOneVerified", {}, { { PRODUCT_R5, { { "wrong_code", "8" } }, EXIT_FAILED_WRONG_ANSWER }, { PRODUCT_R5, none, EXIT_DONE }, { PRODUCT_R5, { { "no_answer", "3" } }, EXIT_FAILED_NO_ANSWER } }, EXIT_SOME_FAILED, "HID 2 (time-out): the controller did not answer in time at record 2 of 40" },
        AllCase { "AllFailAlike", {}, { { PRODUCT_R5, { { "no_answer", "3" } }, EXIT_FAILED_NO_ANSWER }, { PRODUCT_R5, { { "no_answer", "5" } }, EXIT_FAILED_NO_ANSWER } }, EXIT_FAILED_NO_ANSWER, "2 of 2 KVX-R5 failed" },
        AllCase { "OtherModelSkipped", {}, { { PRODUCT_R5, none, EXIT_DONE }, { PRODUCT_M2, none, AllController::SKIPPED }, { PRODUCT_R5, none, EXIT_DONE } }, EXIT_DONE },
        AllCase { "ChosenWithDevice", { "--device", "0", "--device=2", "--restart-timeout=0" }, { { PRODUCT_R5, none, EXIT_DONE }, { PRODUCT_R5, none, AllController::SKIPPED }, { PRODUCT_R5, none, EXIT_DONE } }, EXIT_DONE },
        AllCase { "ArrivalDuringTheRunUntouched", { "--restart-timeout=0" }, { { PRODUCT_R5, slow, EXIT_DONE }, { PRODUCT_R5, slow, EXIT_DONE }, { PRODUCT_R5, none, AllController::ARRIVED } }, EXIT_DONE },
        AllCase { "NotBackAlike", { "--restart-timeout=1" }, { { PRODUCT_R5, { { "restart", "0" } }, EXIT_NOT_BACK }, { PRODUCT_R5, { { "restart", "0" } }, EXIT_NOT_BACK } }, EXIT_NOT_BACK, "did not come back" }),
    [] (const ::testing::TestParamInfo<AllCase>& info) { return std::string (info.param.name); });

// What a person reads: a line per controller, the skipped and the summary;
// the JSON names the controller in every object but the summary.
TEST_F (KvxUpdateTest, UpdateAllSaysWhatBecameOfEachController)
{
    writeR5Files();
    plug (PRODUCT_R5, 0x0102);
    // Plugged second, so the controllers of the files' model have the HID numbers 0 and 2. The
    // numbers in the output are those of the bus, not a count of the controllers updated.
    const int m2 = plug (PRODUCT_M2, 0x0102);
    plug (PRODUCT_R5, 0x0102, { { "wrong_code", "8" } });

    const auto text = run ({ "update", "DIR", "--all" });

    EXPECT_EQ (text.exitCode, EXIT_SOME_FAILED);
    // Totals count the controllers of the model that were updated, so it is "1 of 2" though three
    // are plugged; the KVX-M2 appears among the skipped. Times are left out of the expected texts,
    // as they differ from run to run.
    for (const std::string& expected : { std::string ("Updating 2 KVX-R5 at once to Ver. 1.23 (KXR5MAIN.UPD 40 records, KXR5USB.UPD 9 records):\n  HID 0 (KVX-R5, Ver. 1.02"),
                                         "HID 1 (KVX-M2, Ver. 1.02, " + bus.interfacePath (m2) + "): skipped: not a KVX-R5\n",
                                         std::string ("HID 0: done: the KVX-R5 restarted with Ver. 1.23 (49 records in "),
                                         std::string ("HID 2: failed (wrong-answer): the controller answered FE where the protocol expects another answer, at record 7 of 40"),
                                         std::string ("Summary: 1 of 2 KVX-R5 done (1 verified), 1 failed; 1 skipped, 0 arrived during the update and not updated.\n") })
        EXPECT_NE (text.out.find (expected), std::string::npos) << "missing:\n"
                                                                << expected << "\nin:\n"
                                                                << text.out;
    // Whoever watches the error output alone still gets the number of failures and the first line
    // about the controller concerned.
    EXPECT_EQ (text.err.rfind ("kvx-update: 1 of 2 KVX-R5 failed:\n  HID 2 (wrong-answer): the controller answered FE", 0), 0u) << text.err;

    bus.reset();
    plug (PRODUCT_R5, 0x0102);
    plug (PRODUCT_M2, 0x0102);
    plug (PRODUCT_R5, 0x0102);
    const auto objects = jsonLines (run ({ "--json", "update", "DIR", "--all" }).out);
    ASSERT_FALSE (objects.empty());

    // Leaves out the last object, the summary, which speaks for no single controller. Writing i +
    // 1 < size avoids subtracting from an unsigned size.
    for (size_t i = 0; i + 1 < objects.size(); ++i)
    {
        const auto& controller = objects[i]["controller"];
        EXPECT_TRUE (controller.hasProperty ("hidNo") && controller.hasProperty ("path")) << juce::JSON::toString (objects[i], true);
    }

    EXPECT_EQ (ofType (objects, "start").size(), 2u);
    EXPECT_EQ (ofType (objects, "skipped").size(), 1u);
    EXPECT_EQ (ofType (objects, "restart").size(), 2u);
    EXPECT_FALSE (ofType (objects, "progress").empty());
    const auto results = ofType (objects, "result");
    ASSERT_EQ (results.size(), 2u);
    // The transfers may end in either order, yet their results are given by HID number: 0, then 2.
    EXPECT_EQ (static_cast<int> (results[0]["controller"]["hidNo"]), 0);
    EXPECT_EQ (static_cast<int> (results[1]["controller"]["hidNo"]), 2);

    for (const auto& result : results)
    {
        EXPECT_EQ (result["outcome"].toString(), "done");
        EXPECT_TRUE (static_cast<bool> (result["verified"]));
        EXPECT_EQ (result["versionAfter"].toString(), "1.23");
        EXPECT_EQ (static_cast<int> (result["records"]), MAIN_RECORDS + USB_RECORDS);
    }

    // The results come last, then the summary.
    EXPECT_EQ (objects[objects.size() - 3]["type"].toString(), "result");
    const auto& summary = objects.back();
    EXPECT_EQ (summary["type"].toString(), "summary");
    EXPECT_EQ (static_cast<int> (summary["exitCode"]), EXIT_DONE);
    // Counts the controllers that were updated; the KVX-M2 is in "skipped" and not in here.
    EXPECT_EQ (static_cast<int> (summary["controllers"]), 2);
    EXPECT_EQ (static_cast<int> (summary["verified"]), 2);
    EXPECT_EQ (static_cast<int> (summary["skipped"]), 1);

    // A run that ends before any transfer ends with the summary alone.
    bus.reset();
    plug (PRODUCT_M2, 0x0102);
    const auto none = jsonLines (run ({ "--json", "update", "DIR", "--all" }).out);
    // With no controller of the right model there is no "skipped" object for the KVX-M2 either:
    // the summary carries the exit code and is the one line a reader gets.
    ASSERT_EQ (none.size(), 1u);
    EXPECT_EQ (none[0]["type"].toString(), "summary");
    EXPECT_EQ (static_cast<int> (none[0]["exitCode"]), EXIT_NO_CONTROLLER);
}

//==============================================================================
TEST (KvxUpdateExitCode, FollowsTheCauseOfTheTransfersEnd)
{
    using Failure = FirmwareTransfer::Failure;
    // The rows fix which cause wins when several hold: an interruption comes before a changed
    // controller, and that before the failure itself. A wrong answer with both flags set is
    // therefore EXIT_INTERRUPTED, with the change alone EXIT_FAILED_CONTROLLER_REMOVED.
    const struct
    {
        bool succeeded;
        Failure failure;
        bool controllerChanged;
        bool interrupted;
        int exitCode;
    } cases[] = {
        { true, Failure::none, false, false, EXIT_DONE },
        { false, Failure::noAnswer, false, false, EXIT_FAILED_NO_ANSWER },
        { false, Failure::wrongAnswer, false, false, EXIT_FAILED_WRONG_ANSWER },
        { false, Failure::wrongAnswer, true, false, EXIT_FAILED_CONTROLLER_REMOVED }, // the zeroed answer of a removal
        { false, Failure::noAnswer, true, false, EXIT_FAILED_CONTROLLER_REMOVED },
        { false, Failure::fileChanged, false, false, EXIT_FAILED_FILE_CHANGED },
        { false, Failure::outOfMemory, false, false, EXIT_FAILED_OUT_OF_MEMORY },
        { false, Failure::stopped, false, true, EXIT_INTERRUPTED },
        { false, Failure::wrongAnswer, true, true, EXIT_INTERRUPTED },
    };

    for (const auto& c : cases)
        EXPECT_EQ (exitCodeForTransfer (c.succeeded, c.failure, c.controllerChanged, c.interrupted), c.exitCode)
            << static_cast<int> (c.failure) << " changed " << c.controllerChanged << " interrupted " << c.interrupted;

    // Several controllers at once: the one code when all are alike, else 17.
    const struct
    {
        // The codes of the single controllers. An empty list stands for a run that found none to
        // update and gives EXIT_NO_CONTROLLER, not success.
        std::vector<int> each;
        int exitCode;
    } groups[] = {
        { { EXIT_DONE, EXIT_DONE, EXIT_DONE }, EXIT_DONE },
        { { EXIT_FAILED_NO_ANSWER, EXIT_FAILED_NO_ANSWER }, EXIT_FAILED_NO_ANSWER },
        { { EXIT_DONE, EXIT_FAILED_CONTROLLER_REMOVED }, EXIT_SOME_FAILED },
        { { EXIT_FAILED_NO_ANSWER, EXIT_FAILED_WRONG_ANSWER }, EXIT_SOME_FAILED },
        { { EXIT_NOT_BACK }, EXIT_NOT_BACK },
        { {}, EXIT_NO_CONTROLLER },
    };

    for (const auto& g : groups)
        EXPECT_EQ (exitCodeForAll (g.each), g.exitCode) << g.each.size() << " controllers";

    // Every code has a name of its own.
    std::map<std::string, int> names;

    // emplace refuses a key that is already there, so two codes with the same name fail here. The
    // list is written by hand: a new exit code is covered once it is added.
    for (int code : { EXIT_DONE, EXIT_USAGE, EXIT_NO_CONTROLLER, EXIT_SEVERAL_CONTROLLERS, EXIT_NO_UPDATE_FILE, EXIT_NO_ACCESS,
                      EXIT_HISTORY_UNREADABLE, EXIT_FAILED_NO_ANSWER, EXIT_FAILED_WRONG_ANSWER, EXIT_FAILED_CONTROLLER_REMOVED,
                      EXIT_FAILED_FILE_CHANGED, EXIT_INTERRUPTED, EXIT_OTHER_VERSION, EXIT_NOT_BACK, EXIT_CONTROLLER_BUSY,
                      EXIT_FAILED_OUT_OF_MEMORY, EXIT_RECORD_UNWRITABLE, EXIT_SOME_FAILED })
        EXPECT_TRUE (names.emplace (exitCodeName (code), code).second) << exitCodeName (code);
}

TEST (KvxUpdateJson, TextsStayValidJson)
{
    const struct
    {
        std::string text;
        std::string quoted;
    } cases[] = {
        { "plain", "\"plain\"" },
        { "say \"hi\"\\", "\"say \\\"hi\\\"\\\\\"" },
        { "line\nend\t\x01", "\"line\\u000aend\\u0009\\u0001\"" },
        { "Gr\xC3\xBC\xC3\x9F"
          "e",
          "\"Gr\xC3\xBC\xC3\x9F"
          "e\"" },                                       // valid UTF-8 stays
        { "bad\xFFname", "\"bad\\ufffdname\"" },         // a byte that is no UTF-8
        { "cut\xC3", "\"cut\\ufffd\"" },                 // a sequence cut short
        { "\xC0\xAF", "\"\\ufffd\\ufffd\"" },            // an overlong form
        { "\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\"" }, // a surrogate
    };

    for (const auto& c : cases)
        EXPECT_EQ (JsonLine::quote (c.text), c.quoted);

    // The members stand in the order of the calls, with no spaces between them, and a real has
    // three decimals: 1.5 becomes 1.500.
    EXPECT_EQ (JsonLine ("x").number ("n", -3).real ("r", 1.5).flag ("b", true).null ("z").str(),
               "{\"type\":\"x\",\"n\":-3,\"r\":1.500,\"b\":true,\"z\":null}");

    // Objects inside a line have no type.
    EXPECT_EQ (JsonLine ("x").array ("a", { JsonLine().number ("n", 1).text ("t", "v"), JsonLine() }).array ("e", {}).str(),
               "{\"type\":\"x\",\"a\":[{\"n\":1,\"t\":\"v\"},{}],\"e\":[]}");
}
} // namespace
