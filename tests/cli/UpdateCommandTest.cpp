// kvx-update update: each outcome with its exit code and what a person reads,
// the access advice, the JSON lines, a skipped file and a busy controller.
#include "KvxUpdateFixture.h"

namespace
{
//==============================================================================
// Every outcome with its exit code, and what a person reads about it.
struct OutcomeCase
{
    // Becomes the test's name after the slash, so it must be unique and made of letters, digits
    // and underscores.
    const char* name;
    // The whole command line after the program's name, the command itself included; empty for
    // NoCommand.
    std::vector<std::string> arguments;
    // Whether the KVX-R5 files are written before the run. Left false, the same command meets a
    // folder without them, as in CheckEmpty and UpdateNoFiles.
    bool files;
    // Product and simulation options of each controller, plugged in this order, which gives the
    // first one HID number 0.
    std::vector<std::pair<uint16_t, std::map<std::string, std::string>>> controllers;
    int exitCode;
    const char* saying;          // in the standard output (done) or the error output
    // An index into controllers, not a HID number as such, though the two agree here: --device=1
    // goes with target 1.
    size_t target = 0;           // the controller the update goes to
    // Set where one exit code covers two causes: WithoutPortNotConfirmed ends with EXIT_NOT_BACK
    // like NeverBack, but its entry says "not-confirmed" instead of "not-back".
    const char* cause = nullptr; // the history's cause, where it is not the exit code's own
};

// Found by GoogleTest through argument-dependent lookup, so that a failure shows the case by name.
void PrintTo (const OutcomeCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

class Outcome : public KvxUpdateTest, public ::testing::WithParamInterface<OutcomeCase>
{
};

TEST_P (Outcome, EndsWithItsExitCode)
{
    // One body serves usage errors, list, check and update alike. What is expected of the images
    // and the history is worked out from the exit code and the first argument.
    const auto& param = GetParam();

    if (param.files)
        writeR5Files();

    std::vector<int> ids;

    // The ids keep the order of the case's controllers, so param.target indexes both lists.
    for (const auto& [product, options] : param.controllers)
        ids.push_back (plug (product, 0x0102, options));

    const auto result = run (param.arguments);

    EXPECT_EQ (result.exitCode, param.exitCode) << result.out << result.err;
    // A command that succeeded speaks on the standard output, any other on the error output. A
    // text found on the wrong one of the two fails the case.
    const auto& said = param.exitCode == EXIT_DONE ? result.out : result.err;
    EXPECT_NE (said.find (param.saying), std::string::npos) << "missing \"" << param.saying << "\" in:\n"
                                                            << said;

    // A transfer that failed in MAIN never started USB; one that completed
    // delivered both images whole, whatever the restart showed.
    const bool updated = ! param.arguments.empty() && param.arguments[0] == "update"
        && (param.exitCode == EXIT_DONE || param.exitCode == EXIT_OTHER_VERSION || param.exitCode == EXIT_NOT_BACK);

    // The comparison relies on the codes from EXIT_FAILED_NO_ANSWER to EXIT_INTERRUPTED lying side
    // by side and all meaning a transfer that began and broke off. Cases without a controller do
    // not reach ids.at, which would throw on their empty list.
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
    // Looks for a restart wait of zero in both spellings, as one argument with = or as two.
    bool notWaited = false;

    // The check of i + 1 comes before the look at the next argument, because RestartTimeout cases
    // may end with the option's value or the option may stand last.
    for (size_t i = 0; i < param.arguments.size(); ++i)
        notWaited = notWaited || param.arguments[i] == "--restart-timeout=0"
            || (param.arguments[i] == "--restart-timeout" && i + 1 < param.arguments.size() && param.arguments[i + 1] == "0");

    // Exit codes missing from the map, such as EXIT_USAGE or EXIT_NO_CONTROLLER, belong to
    // commands that ended before a transfer, and no entry is expected for them.
    const auto expected = entryOfExitCode.find (param.exitCode);
    // The first argument has to be asked as well, because help, version, list and check also end
    // with EXIT_DONE and leave no history.
    const bool attempted = ! param.arguments.empty() && param.arguments[0] == "update" && expected != entryOfExitCode.end();
    HistoryEntry entry;
    size_t entries = 0;
    // Fills entry with the newest one and entries with their number, so a second entry for one
    // update fails on the next line even if its content is right.
    const bool hasEntry = lastHistoryEntry (entry, entries);
    EXPECT_EQ (entries, attempted ? 1u : 0u);

    // hasEntry is tested too, so that a missing entry fails once on the count above and not again
    // on each field of an empty HistoryEntry.
    if (attempted && hasEntry)
    {
        // Without the wait nobody reads the version back, so the EXIT_DONE entry says "done" where
        // the map has "verified". The cases with a zero wait all end with EXIT_DONE, so no failure
        // is covered up by this.
        EXPECT_EQ (entry.outcome, notWaited ? "done" : expected->second.first);
        EXPECT_EQ (entry.cause, notWaited ? "" : (param.cause != nullptr ? param.cause : expected->second.second));
        EXPECT_EQ (entry.program, "kvx-update");
        EXPECT_EQ (entry.model, "KVX-R5");
        // The history writes versions as plain decimal numbers: the 0x0102 given to plug is 1.02
        // and stands as 102, and the files' 1.23 stands as 123.
        EXPECT_EQ (entry.versionBefore, 102);
        // Index 0 is MAIN and index 1 is USB.
        EXPECT_EQ (entry.files[0].records, MAIN_RECORDS);
        EXPECT_EQ (entry.files[1].version, 123);
        if (param.exitCode == EXIT_OTHER_VERSION)
        {
            // Two cases share this exit code: next_rev 0150 comes back as 150, and next_rev 0102
            // comes back as 102, the version it had before.
            EXPECT_TRUE (entry.versionAfter == 150 || entry.versionAfter == 102) << entry.versionAfter;
        }
        else
        {
            // The new version is recorded only when it was read back; -1 stands for a version that
            // was not learned, after a failed transfer as well as after a restart not waited for.
            EXPECT_EQ (entry.versionAfter, param.exitCode == EXIT_DONE && ! notWaited ? 123 : -1);
        }

        if (param.exitCode == EXIT_FAILED_WRONG_ANSWER)
        {
            // The code the controller sent in place of the expected answer, the FE that the error
            // text shows.
            EXPECT_EQ (entry.answerCode, 0xFE);
        }
    }
}

// Names the empty option map, so that an undisturbed controller reads plainly in the table.
const std::map<std::string, std::string> none;

// Rows run from the command line's own errors, through the choice of files and controller, to the
// endings of a transfer. Fault numbers count reports, one ahead of the records, so wrong_code 8 is
// seen at record 7 of 40. UpdateNotReadBack and NeverBack use the same controller that does not
// restart; the wait alone makes the first EXIT_DONE and the second EXIT_NOT_BACK.
// BackLaterThanTheBound needs 3000 ms where the run waits 1 second.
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
        OutcomeCase { "UpdateTwoControllers", { "update", "DIR" }, true, { { PRODUCT_R5, none }, { PRODUCT_R5, none } }, EXIT_SEVERAL_CONTROLLERS, "pick one with --port PORT or --device HIDNO" },
        OutcomeCase { "UpdateDeviceOfOtherModel", { "update", "DIR", "--device", "0" }, true, { { PRODUCT_M2, none }, { PRODUCT_R5, none } }, EXIT_NO_CONTROLLER, "no KVX-R5 has HID number 0" },
        OutcomeCase { "PortWithAll", { "update", "DIR", "--all", "--port", "1-1" }, true, {}, EXIT_USAGE, "--port belongs to update of one controller" },
        OutcomeCase { "PortWithDevice", { "update", "DIR", "--device", "0", "--port", "1-1" }, true, {}, EXIT_USAGE, "in place of --device" },
        OutcomeCase { "PortWithoutValue", { "update", "DIR", "--port" }, true, {}, EXIT_USAGE, "--port needs a controller's port" },
        OutcomeCase { "PortOfNoController", { "update", "DIR", "--port", "9-9" }, true, { { PRODUCT_R5, none }, { PRODUCT_R5, none } }, EXIT_NO_CONTROLLER, "no KVX-R5 is plugged into port 9-9" },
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
        OutcomeCase { "WithoutPortNotConfirmed", { "update", "DIR" }, true, { { PRODUCT_R5, { { "port", "none" } } } }, EXIT_NOT_BACK, "not confirmed: the KVX-R5 took every record, but the system tells no USB port for it", 0, "not-confirmed" },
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
    // Asserted, because without the fault in place the update would go through and the checks
    // below would fail for a misleading reason.
    ASSERT_TRUE (bus.setFault (id, "open_read", "always"));

    const auto result = run ({ "update", "DIR" });

    EXPECT_EQ (result.exitCode, EXIT_NO_ACCESS) << result.err;
    // Two separate fragments are looked for, the rule file's name and the command that applies it,
    // so the wording around them may change freely.
    EXPECT_NE (result.err.find ("70-kvx-controllers.rules"), std::string::npos) << result.err;
    EXPECT_NE (result.err.find ("udevadm trigger"), std::string::npos) << result.err;
}

//==============================================================================
// --json: every line one object, the last one the result; the update's
// progress runs up to the whole and its start names the files.
TEST_F (KvxUpdateTest, JsonGivesOneObjectPerLineEndingWithTheResult)
{
    writeR5Files();
    plug (PRODUCT_R5, 0x0102);

    // The commands share one controller and run in this order. --json is given once after its
    // command to show that its place does not matter. The last one lacks its folder and is a usage
    // error, which must also come as an object on the standard output with the error output left
    // empty.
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
        // The outcome in the JSON is the name of the exit code, so a good update says "done" here
        // even where the history's entry says "verified".
        EXPECT_EQ (last["outcome"].toString(), exitCodeName (result.exitCode));
        EXPECT_EQ (ofType (objects, "result").size(), 1u);
    }

    // The update above restarted the controller with the files' version.
    bus.reset();
    plug (PRODUCT_R5, 0x0102);
    const auto listed = jsonLines (run ({ "--json", "list" }).out);
    // Asserted before the first element is taken below.
    ASSERT_EQ (ofType (listed, "controller").size(), 1u);
    const auto controller = ofType (listed, "controller")[0];
    EXPECT_EQ (controller["model"].toString(), "KVX-R5");
    EXPECT_EQ (controller["firmware"].toString(), "1.02");
    // The bus was reset before plugging, so the numbers start from 0 again.
    EXPECT_EQ (static_cast<int> (controller["hidNo"]), 0);
    EXPECT_TRUE (controller["path"].toString().isNotEmpty());

    const auto checked = jsonLines (run ({ "--json", "check", "DIR" }).out);
    // Two files, MAIN and USB, for each of the three models. The first model is the KVX-R5, whose
    // files are in the folder, so it is the one chosen and its MAIN comes first.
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
    // Carries the last count from step to step; it starts at 0 so the first step has something to
    // be compared with.
    int previous = 0;

    for (const auto& step : progress)
    {
        // Equal counts are allowed, falling ones are not. The count runs on across both files, so
        // USB goes on from 40 towards the total of 49 and does not start again at 0.
        EXPECT_GE (static_cast<int> (step["records"]), previous);
        previous = step["records"];
        EXPECT_EQ (static_cast<int> (step["total"]), MAIN_RECORDS + USB_RECORDS);
    }

    // After the loop this is the last step's count, so a run whose progress stops short of 49
    // fails here.
    EXPECT_EQ (previous, MAIN_RECORDS + USB_RECORDS);
    EXPECT_EQ (progress.back()["file"].toString(), "USB");
    EXPECT_EQ (updated.back()["outcome"].toString(), "done");
    EXPECT_TRUE (static_cast<bool> (updated.back()["verified"]));
    EXPECT_EQ (updated.back()["versionBefore"].toString(), "1.02");
    EXPECT_EQ (updated.back()["versionAfter"].toString(), "1.23");

    // Not read back: neither verified nor a version after.
    bus.reset();
    // A controller that takes every record but does not return, met with a wait of one second.
    plug (PRODUCT_R5, 0x0102, { { "restart", "0" } });
    // auto makes a copy of the last object, which is needed because the vector it comes from is
    // gone at the end of this statement.
    const auto unverified = jsonLines (run ({ "--json", "update", "DIR", "--restart-timeout", "1" }).out).back();
    EXPECT_EQ (unverified["outcome"].toString(), "not-back");
    EXPECT_FALSE (static_cast<bool> (unverified["verified"]));
    // The key has to be present with a JSON null, which JUCE reads as a void value. A missing key
    // would read as void too, hence the separate question for the property.
    EXPECT_TRUE (unverified.hasProperty ("versionAfter") && unverified["versionAfter"].isVoid());
}

// A file of the model that the probe skips is named with the reason, not
// shown as a file of no records.
TEST_F (KvxUpdateTest, SkippedFileIsNamedWithItsReason)
{
    writeR5Files();
    // Built as a whole, valid file first and spoiled afterwards, so that the checksum it carries
    // no longer fits its content.
    auto damaged = updfile::makeUpdateFile (filesForModel (MODEL_R5)->tag[0], "123", mainPayload);
    // Flips one bit, which changes the content but not the length, leaving the checksum as the
    // reason for the skip.
    damaged[40] ^= 0x01;
    // Takes the place of the good MAIN written above; the other file stays as it was.
    writeFile (FILE_INDEX_MAIN, damaged);
    plug (PRODUCT_R5, 0x0102);

    const auto result = run ({ "update", "DIR" });

    // A skipped file does not fail the update: the run still ends with EXIT_DONE and gives the
    // reason on the standard output.
    EXPECT_EQ (result.exitCode, EXIT_DONE) << result.err;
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
    // Asks the program itself for the path, so the busy message is compared with what list shows.
    // Anything but exactly one controller gives an empty text, which the caller asserts against.
    const auto listedPath = [this] {
        const auto listed = ofType (jsonLines (run ({ "--json", "list" }).out), "controller");
        return listed.size() == 1 ? listed[0]["path"].toString().toStdString() : std::string();
    };
    // The controller's USB device, as list tells its port.
    const auto listedIdentity = [this] {
        // With no controller or several, an unknown identity is returned, and the isKnown check
        // below stops the test before a lock is taken on it.
        const auto listed = ofType (jsonLines (run ({ "--json", "list" }).out), "controller");
        return listed.size() == 1 ? ControllerIdentity { listed[0]["port"].toString().toStdString(), {} } : ControllerIdentity();
    };

    const struct
    {
        const char* name;
        int model;
        bool samePath; // else the whole model, or another port of it
        // Null where samePath is set. The choice at take must then go to the listed identity,
        // because building a std::string from a null pointer is undefined.
        const char* otherPort;
        int exitCode;
    } cases[] = {
        { "this controller", MODEL_R5, true, nullptr, EXIT_CONTROLLER_BUSY },
        { "every KVX-R5", MODEL_R5, false, "", EXIT_CONTROLLER_BUSY },
        { "another KVX-R5", MODEL_R5, false, "sim-99", EXIT_DONE },
        { "every KVX-M2", MODEL_M2, false, "", EXIT_DONE },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        bus.reset();
        // The controller does not restart, and the zero wait given to the update lets the run end
        // without looking for it, which keeps the cases that go ahead short.
        const int id = plug (PRODUCT_R5, 0x0102, { { "restart", "0" } });
        const std::string path = listedPath();
        ASSERT_FALSE (path.empty());

        // Declared inside the loop so that it is held throughout the update and let go at the end
        // of the pass; the next case could not take its own lock otherwise.
        TransferLock otherUpdater;
        // Read before the lock is taken and before the update, while the controller is surely
        // listed.
        const ControllerIdentity identity = listedIdentity();
        ASSERT_TRUE (identity.isKnown());
        // Asserted, since a lock that was not obtained would let the update go ahead and prove
        // nothing about refusal.
        ASSERT_EQ (otherUpdater.take (c.model, c.samePath ? identity : ControllerIdentity { c.otherPort, {} }), TransferLock::Outcome::taken);
        const auto result = run ({ "update", "DIR", "--restart-timeout", "0" });

        EXPECT_EQ (result.exitCode, c.exitCode) << result.err;

        if (c.exitCode == EXIT_CONTROLLER_BUSY)
        {
            // Compared from position 0, so nothing may be printed ahead of the refusal.
            const std::string said = "kvx-update: the KVX-R5 at HID 0 (" + path + ") is busy: another updater holds it: ";
            EXPECT_EQ (result.err.rfind (said, 0), 0u) << result.err;
            // The holder named is this very process, because the test took the lock itself; hence
            // getpid().
            EXPECT_NE (result.err.find ("(pid " + std::to_string (getpid()) + "). Nothing was sent."), std::string::npos) << result.err;
            EXPECT_TRUE (result.out.empty()) << result.out;
            // Counts what reached the simulated controller, so the message's promise that nothing
            // was sent is held against the bus itself.
            EXPECT_TRUE (bus.writtenReports (id).empty()) << bus.writtenReports (id).size() << " reports sent";
        }
        else
        {
            expectImagesReceived (id, true);
        }

        // A transfer that ended gives the controller back.
        TransferLock next;
        // Where the update was refused, otherUpdater still holds this controller or its whole
        // model, so the answer is busy. Where it went ahead, the other lock lies on another port
        // or model, and a busy answer could only come from a lock the update had kept.
        EXPECT_EQ (next.take (MODEL_R5, identity), c.exitCode == EXIT_DONE ? TransferLock::Outcome::taken : TransferLock::Outcome::busy);
    }

    // With --json the result says busy.
    bus.reset();
    plug (PRODUCT_R5, 0x0102);
    TransferLock otherUpdater;
    // The lock is on the controller itself, as in the first case, and stays held to the end of the
    // test.
    ASSERT_EQ (otherUpdater.take (MODEL_R5, listedIdentity()), TransferLock::Outcome::taken);
    const auto objects = jsonLines (run ({ "--json", "update", "DIR" }).out);
    ASSERT_FALSE (objects.empty());
    // No start object may appear, since the refusal comes before the transfer is announced.
    EXPECT_TRUE (ofType (objects, "start").empty());
    EXPECT_EQ (objects.back()["outcome"].toString(), "busy");
    EXPECT_EQ (static_cast<int> (objects.back()["exitCode"]), EXIT_CONTROLLER_BUSY);
}
} // namespace
