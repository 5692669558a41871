// kvx-update update --all: every controller of the model, each on its own.
#include "KvxUpdateFixture.h"

#include <atomic>
#include <csignal>
#include <thread>

namespace
{
//==============================================================================
// update --all: every controller of the files' model at once, each with its
// own transfer, outcome and history entry; what one does never touches another.
struct AllController
{
    // Handed to plug as it stands. The run has files for the KVX-R5 alone, so a PRODUCT_M2 entry
    // stands for a controller of another model.
    uint16_t product;
    // Passed to plug to shape how the simulated controller behaves, such as { "no_answer", "3" };
    // an empty map gives one that goes through the update undisturbed.
    std::map<std::string, std::string> options;
    // The two special values below are negative so that one test, result < 0, tells a controller
    // that must receive nothing from one that must end with a real exit code.
    int result;                        // the exit code of its result, or one of these:
    static constexpr int SKIPPED = -1; // of another model, or not chosen: nothing sent
    static constexpr int ARRIVED = -2; // plugged during the run: nothing sent
};

struct AllCase
{
    // Also becomes the last part of the test's name, so it may hold letters, digits and
    // underscores and must be unique in the table.
    const char* name;
    std::vector<std::string> arguments; // after "update DIR --all"
    // Plugged in this order, which settles the HID numbers --device refers to: "--device 0
    // --device=2" picks the first and the third entry. At least one entry must be present from the
    // start when another is ARRIVED.
    std::vector<AllController> controllers;
    int exitCode;
    // Looked up in the message of the closing summary object, since these runs use --json.
    const char* saying = ""; // in the error output
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in a failure
// instead of a dump of the struct's bytes.
void PrintTo (const AllCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

// WithParamInterface brings only GetParam, because KvxUpdateTest already supplies the
// ::testing::Test base; TestWithParam would bring in a second one.
class UpdateAll : public KvxUpdateTest, public ::testing::WithParamInterface<AllCase>
{
};

TEST_P (UpdateAll, EachControllerEndsOnItsOwn)
{
    // The body plugs the controllers, runs the command once, then walks param.controllers a second
    // time in the same order to compare each one with its own result.
    const auto& param = GetParam();
    writeR5Files();
    // Holds only those plugged before the run; the late ones go to arrivedIds, so an index into
    // param.controllers fits neither list.
    std::vector<int> ids;
    std::vector<AllController> arriving;

    for (const auto& controller : param.controllers)
    {
        // Kept back until the command is running; plugged now, such a controller would simply be
        // updated with the others.
        if (controller.result == AllController::ARRIVED)
            arriving.push_back (controller);
        else
            ids.push_back (plug (controller.product, 0x0102, controller.options));
    }

    // A controller plugged once the first one is well under way.
    std::vector<int> arrivedIds;
    // run returns only when the command has ended, so plugging during it needs a second thread.
    // This thread alone writes arrivedIds until it is joined, which is why the vector needs no
    // lock.
    std::thread plugger ([&] {
        if (arriving.empty())
            return;

        // Six reports written to the first controller count as under way. The wait is bounded to
        // 2000 steps of 2 ms, about 4 seconds, so a run that sends nothing cannot hang the test.
        // ids.front() needs a controller plugged beforehand, and the return above keeps cases
        // without arrivals away from it.
        for (int wait = 0; wait < 2000 && bus.writtenReports (ids.front()).size() < 6; ++wait)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));

        for (const auto& controller : arriving)
            arrivedIds.push_back (plug (controller.product, 0x0102, controller.options));
    });

    // The type is spelled out because auto with bare braces would make an initializer_list of
    // const char*, which cannot grow by the case's own arguments.
    auto arguments = std::vector<std::string> { "--json", "update", "DIR", "--all" };
    arguments.insert (arguments.end(), param.arguments.begin(), param.arguments.end());
    const auto result = run (arguments);
    // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the whole program. The join also makes arrivedIds
    // readable from here on.
    plugger.join();

    EXPECT_EQ (result.exitCode, param.exitCode) << result.out;
    const auto objects = jsonLines (result.out);
    // Guards the calls of back() below, which are undefined on an empty vector.
    ASSERT_FALSE (objects.empty());
    EXPECT_EQ (objects.back()["type"].toString(), "summary");
    EXPECT_EQ (static_cast<int> (objects.back()["exitCode"]), param.exitCode);
    EXPECT_NE (objects.back()["message"].toString().toStdString().find (param.saying), std::string::npos) << objects.back()["message"].toString();

    // Each controller's result by its path.
    std::map<std::string, juce::var> resultOf;

    for (const auto& object : ofType (objects, "result"))
        resultOf[object["controller"]["path"].toString().toStdString()] = object;

    std::vector<std::string> expectedOutcomes;
    // Two positions, one per list of ids. In ArrivalDuringTheRunUntouched the first two entries
    // take ids 0 and 1, and the third takes arrivedIds 0.
    size_t next = 0;
    size_t nextArrived = 0;

    for (const auto& controller : param.controllers)
    {
        const bool arrivedLater = controller.result == AllController::ARRIVED;
        // at() throws if a late controller was not plugged, rather than reading past the end.
        const int id = arrivedLater ? arrivedIds.at (nextArrived++) : ids.at (next++);
        const std::string path = bus.interfacePath (id);
        SCOPED_TRACE (path);

        // Skipped and arrived controllers share the same proof: no result object, no report
        // written, and one mention of their path under the object type that fits.
        if (controller.result < 0)
        {
            EXPECT_EQ (resultOf.count (path), 0u);
            EXPECT_TRUE (bus.writtenReports (id).empty()) << bus.writtenReports (id).size() << " reports sent";
            const auto listed = ofType (objects, arrivedLater ? "arrived" : "skipped");
            EXPECT_TRUE (std::any_of (listed.begin(), listed.end(), [&] (const juce::var& o) { return o["controller"]["path"].toString().toStdString() == path; }));
            continue;
        }

        // Checked before the lookup below, since operator[] on a map would insert an empty entry
        // for a missing path and spoil the size compared after the loop.
        ASSERT_EQ (resultOf.count (path), 1u);
        const auto& own = resultOf[path];
        EXPECT_EQ (static_cast<int> (own["exitCode"]), controller.result) << own["message"].toString();
        // A controller that did not come back still took both images whole; what is missing is the
        // sight of its restart.
        const bool completed = controller.result == EXIT_DONE || controller.result == EXIT_NOT_BACK;
        expectImagesReceived (id, completed);
        // The argument is matched as one exact text, so a case that turns off the wait has to
        // write --restart-timeout=0 and not two separate arguments.
        const bool readBack = completed && std::find (param.arguments.begin(), param.arguments.end(), "--restart-timeout=0") == param.arguments.end();
        EXPECT_EQ (static_cast<bool> (own["verified"]), controller.result == EXIT_DONE && readBack);
        // The history keeps "verified" for a version that was read back. A transfer that completed
        // without that is "done", also when the exit code is EXIT_NOT_BACK, and anything else here
        // is "failed".
        expectedOutcomes.push_back (controller.result == EXIT_DONE           ? (readBack ? "verified" : "done")
                                        : controller.result == EXIT_NOT_BACK ? "done"
                                                                             : "failed");
    }

    // Equal sizes rule out a result for a path that no entry of the case accounts for.
    EXPECT_EQ (resultOf.size(), expectedOutcomes.size());

    // One history entry per controller updated.
    std::vector<std::string> lines;
    // The raw lines are parsed one by one first, so an entry garbled while several transfers end
    // close together shows up as the line it is.
    UpdateHistory (UpdateHistory::defaultFile()).readLines (lines);

    for (const auto& text : lines)
    {
        HistoryEntry entry;
        EXPECT_TRUE (parseHistoryEntry (text, entry)) << text;
    }

    std::vector<std::string> outcomes;

    for (const auto& entry : UpdateHistory (UpdateHistory::defaultFile()).readAttempts())
        outcomes.push_back (entry.outcome);

    // Controllers end in no fixed order, so both lists are sorted before they are compared.
    // OneRemovedOthersFinish expects done, failed, done, which becomes done, done, failed.
    std::sort (outcomes.begin(), outcomes.end());
    std::sort (expectedOutcomes.begin(), expectedOutcomes.end());
    EXPECT_EQ (outcomes, expectedOutcomes);
}

// Slows the first two transfers down, so that they are still running when the plugger adds the
// third controller.
const std::map<std::string, std::string> slow { { "latency_us", "3000" } };

// The option numbers count reports, which run one ahead of the records: unplug_after 12 ends at
// record 11 and no_answer 3 at record 2. The exit code of the run follows from the mix.
// Controllers that all end alike give their common code, as in AllFailAlike and NotBackAlike;
// different endings give EXIT_SOME_FAILED; a skipped or arrived controller does not count as a
// failure.
INSTANTIATE_TEST_SUITE_P (
    Controllers, UpdateAll,
    ::testing::Values (
        AllCase { "AllVerified", {}, { { PRODUCT_R5, none, EXIT_DONE }, { PRODUCT_R5, none, EXIT_DONE }, { PRODUCT_R5, none, EXIT_DONE } }, EXIT_DONE },
        AllCase { "OneRemovedOthersFinish", { "--restart-timeout=0" }, { { PRODUCT_R5, none, EXIT_DONE }, { PRODUCT_R5, { { "unplug_after", "12" } }, EXIT_FAILED_CONTROLLER_REMOVED }, { PRODUCT_R5, none, EXIT_DONE } }, EXIT_SOME_FAILED, "-2 (controller-removed): the controller was removed (or another one plugged in) during the transfer, at record 11 of 40 of KXR5MAIN.UPD" },
        AllCase { "FailuresOfTwoKindsBesideOneVerified", {}, { { PRODUCT_R5, { { "wrong_code", "8" } }, EXIT_FAILED_WRONG_ANSWER }, { PRODUCT_R5, none, EXIT_DONE }, { PRODUCT_R5, { { "no_answer", "3" } }, EXIT_FAILED_NO_ANSWER } }, EXIT_SOME_FAILED, "-3 (time-out): the controller did not answer in time at record 2 of 40" },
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
    const int first = plug (PRODUCT_R5, 0x0102);
    const int m2 = plug (PRODUCT_M2, 0x0102);
    // The eighth report gets the wrong answer, which is record 7 of 40 in the texts below.
    const int third = plug (PRODUCT_R5, 0x0102, { { "wrong_code", "8" } });

    const auto text = run ({ "update", "DIR", "--all" });

    EXPECT_EQ (text.exitCode, EXIT_SOME_FAILED);
    // The last text is wrapped in std::string because a range-for over braces needs elements of
    // one type, and the others are strings joined at run time. The 49 records are 40 of MAIN and 9
    // of USB.
    for (const std::string& expected : { "Updating 2 KVX-R5 at once to Ver. 1.23 (KXR5MAIN.UPD 40 records, KXR5USB.UPD 9 records):\n  HID 0 (KVX-R5, Ver. 1.02, port " + bus.portName (first),
                                         "HID 1 (KVX-M2, Ver. 1.02, port " + bus.portName (m2) + ", " + bus.interfacePath (m2) + "): skipped: not a KVX-R5\n",
                                         "HID 0 on port " + bus.portName (first) + ": done: the KVX-R5 restarted with Ver. 1.23 (49 records in ",
                                         "HID 2 on port " + bus.portName (third) + ": failed (wrong-answer): the controller answered FE where the protocol expects another answer, at record 7 of 40",
                                         std::string ("Summary: 1 of 2 KVX-R5 done (1 verified), 1 failed; 1 skipped, 0 arrived during the update and not updated.\n") })
        EXPECT_NE (text.out.find (expected), std::string::npos) << "missing:\n"
                                                                << expected << "\nin:\n"
                                                                << text.out;
    // rfind with position 0 matches at the very start or not at all, so this asks that the error
    // output begins with the text.
    EXPECT_EQ (text.err.rfind ("kvx-update: 1 of 2 KVX-R5 failed:\n  HID 2 on port " + bus.portName (third) + " (wrong-answer): the controller answered FE", 0), 0u) << text.err;

    // Starts again from an empty bus, so the HID numbers count from 0 and no controller carries
    // the first run's state or fault.
    bus.reset();
    plug (PRODUCT_R5, 0x0102);
    plug (PRODUCT_M2, 0x0102);
    plug (PRODUCT_R5, 0x0102);
    const auto objects = jsonLines (run ({ "--json", "update", "DIR", "--all" }).out);
    ASSERT_FALSE (objects.empty());

    // Stops one short of the end, because the closing summary speaks for the run and names no
    // controller.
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
    // Each controller's result comes when it ends, in whichever order they end.
    std::vector<int> resultHidNos;

    for (const auto& result : results)
        resultHidNos.push_back (static_cast<int> (result["controller"]["hidNo"]));

    // Sorted because either transfer may end first. HID 1 is the KVX-M2 and must not appear.
    std::sort (resultHidNos.begin(), resultHidNos.end());
    EXPECT_EQ (resultHidNos, (std::vector<int> { 0, 2 }));

    for (const auto& result : results)
    {
        EXPECT_EQ (result["outcome"].toString(), "done");
        EXPECT_TRUE (static_cast<bool> (result["verified"]));
        EXPECT_EQ (result["versionAfter"].toString(), "1.23");
        EXPECT_EQ (static_cast<int> (result["records"]), MAIN_RECORDS + USB_RECORDS);
    }

    // The last result, then the summary.
    EXPECT_EQ (objects[objects.size() - 2]["type"].toString(), "result");
    const auto& summary = objects.back();
    EXPECT_EQ (summary["type"].toString(), "summary");
    EXPECT_EQ (static_cast<int> (summary["exitCode"]), EXIT_DONE);
    EXPECT_EQ (static_cast<int> (summary["controllers"]), 2);
    EXPECT_EQ (static_cast<int> (summary["verified"]), 2);
    EXPECT_EQ (static_cast<int> (summary["skipped"]), 1);

    // A run that ends before any transfer ends with the summary alone.
    bus.reset();
    // With no KVX-R5 present, not even a skipped object is written for the KVX-M2.
    plug (PRODUCT_M2, 0x0102);
    const auto none = jsonLines (run ({ "--json", "update", "DIR", "--all" }).out);
    ASSERT_EQ (none.size(), 1u);
    EXPECT_EQ (none[0]["type"].toString(), "summary");
    EXPECT_EQ (static_cast<int> (none[0]["exitCode"]), EXIT_NO_CONTROLLER);
}
// One controller silent at a group's end, where the protocol waits without
// limit: the other's result, read-back and history entry come as soon as it
// is done, while the run still waits; a stop then ends only the silent one.
TEST_F (KvxUpdateTest, UpdateAllReportsEachControllerWhenItEnds)
{
    writeR5Files();
    // This one runs through undisturbed and has to be reported while the other is still silent.
    plug (PRODUCT_R5, 0x0102);
    // Report 9 is the 8th record, the first group's last.
    plug (PRODUCT_R5, 0x0102, { { "no_answer", "9" } });

    // Atomic because the command's thread sets it while this one polls it. The result beside it is
    // a plain object and may be read only after the join.
    std::atomic<bool> ended { false };
    CommandRun result;
    // The command runs beside the test, so that the history can be watched while one transfer is
    // still waiting. The restart wait of 10 leaves the good controller time to come back and be
    // read.
    std::thread command ([&] {
        result = run ({ "--json", "update", "DIR", "--all", "--restart-timeout", "10" });
        ended = true;
    });

    // Reads the history file anew on each call, so it sees an entry as soon as the running command
    // has added it.
    const auto verifiedEntries = [] {
        const auto attempts = UpdateHistory (UpdateHistory::defaultFile()).readAttempts();
        return std::count_if (attempts.begin(), attempts.end(), [] (const HistoryEntry& e) { return e.outcome == "verified"; });
    };

    // Waits at most 1000 steps of 10 ms, about 10 seconds, and gives up early if the command has
    // already ended, since no further entry could come then.
    for (int wait = 0; wait < 1000 && verifiedEntries() == 0 && ! ended; ++wait)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    EXPECT_EQ (verifiedEntries(), 1);
    EXPECT_FALSE (ended) << "the run did not wait for the silent controller";

    // Stopped (as SIGTERM would): only the transfer still running is interrupted.
    raise (SIGTERM);
    // Returns once the stop has ended the silent transfer; result is complete from here on.
    command.join();

    // One verified and one interrupted controller are different endings, so the run takes
    // neither's code as its own.
    EXPECT_EQ (result.exitCode, EXIT_SOME_FAILED) << result.out << result.err;
    const auto results = ofType (jsonLines (result.out), "result");
    ASSERT_EQ (results.size(), 2u) << result.out;
    // The first to end is reported first.
    EXPECT_EQ (static_cast<int> (results[0]["exitCode"]), EXIT_DONE);
    EXPECT_TRUE (static_cast<bool> (results[0]["verified"]));
    EXPECT_EQ (static_cast<int> (results[1]["exitCode"]), EXIT_INTERRUPTED);

    std::vector<std::string> outcomes;

    for (const auto& entry : UpdateHistory (UpdateHistory::defaultFile()).readAttempts())
        outcomes.push_back (entry.outcome);

    // Sorted, so the comparison does not rest on the order of the entries; "interrupted" comes
    // before "verified" in the alphabet.
    std::sort (outcomes.begin(), outcomes.end());
    EXPECT_EQ (outcomes, (std::vector<std::string> { "interrupted", "verified" }));
}
} // namespace
