// The window program's Start against another updater's transfer lock: while
// another updater holds the controller (or every controller of its model) Start
// shows the failed screen and sends nothing; otherwise the transfer runs,
// holding the lock, and gives it back once it has ended; and Start with a
// session to record (KVX_RECORD). Update files lie
// beside the test program, where the component looks for them, and a simulated
// KVX-R5 is connected.
#include "TransferTestIds.h"
#include "../updater/GuiTestSupport.h"
#include "MainComponentDriving.h"

#include "app/MainComponent.h"
#include "record/UpdateHistory.h"
#include "device/TransferLock.h"
#include "files/UpdateFiles.h"

#include <SimBus.h>
#include <UpdateFileBuilder.h>
#include <hidlink.h>
#include <platform_window.h>

#include <chrono>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace
{
using namespace componenttest;

constexpr int LOCK_TEST_RECORDS = 3;

// The USB device of the controller in use, as hidlink tells it.
ControllerIdentity identityOfFirstController()
{
    int numbers[128] = {};
    char port[256] = {};
    char serial[512] = {};
    int release = 0;
    const bool known = HID_EnumHIDno (numbers) > 0
        && HID_GetDeviceIdentity (static_cast<unsigned> (numbers[0]), port, sizeof (port), serial, sizeof (serial), &release) == 1;
    return known ? ControllerIdentity { port, serial } : ControllerIdentity();
}

class MainComponentTransferLockTest : public MainComponentFixture
{
protected:
    void SetUp() override
    {
        prepare (MODEL_R5, payload);
        kvxsim::SimDeviceConfig controller;
        controller.productId = PRODUCT_R5;
        controller.revision = 0x0102;
        controller.options = { { "latency_us", "0" }, { "restart", "0" } };
        deviceId = bus.plug (controller);
    }

    int deviceId = -1;
    const std::vector<uint8_t> payload[2] = { updfile::samplePayload (LOCK_TEST_RECORDS * 26, 1), updfile::samplePayload (LOCK_TEST_RECORDS * 26, 2) };
};
} // namespace

TEST_F (MainComponentTransferLockTest, StartShowsTheFailedScreenAndSendsNothingWhileAnotherUpdaterHoldsTheController)
{
    const struct
    {
        const char* name;
        int model;
        bool ownPath; // else the whole model
    } cases[] = {
        { "this controller", MODEL_R5, true },
        { "every KVX-R5", MODEL_R5, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MainComponent component;
        click (component, "OK");
        const auto identity = identityOfFirstController();
        ASSERT_TRUE (identity.isKnown());

        TransferLock otherUpdater;
        ASSERT_EQ (otherUpdater.take (c.model, c.ownPath ? identity : ControllerIdentity()), TransferLock::Outcome::taken);
        click (component, "Start");

        EXPECT_EQ (component.getDescription(), FAILED_TEXT);
        EXPECT_TRUE (bus.writtenReports (deviceId).empty()) << bus.writtenReports (deviceId).size() << " reports sent";
        EXPECT_TRUE (bus.peer (deviceId)->receivedImage (FILE_NUMBER_MAIN).empty());
    }
}

// A lock on another model leaves the controller alone: the transfer runs and
// holds it, so that another updater is refused meanwhile, and gives it back at
// its end.
TEST_F (MainComponentTransferLockTest, TransferHoldsTheControllerUntilItHasEnded)
{
    TransferLock otherModel;
    ASSERT_EQ (otherModel.take (MODEL_M2, ControllerIdentity()), TransferLock::Outcome::taken);

    MainComponent component;
    click (component, "OK");
    const auto identity = identityOfFirstController();
    click (component, "Start");

    EXPECT_EQ (TransferLock().take (MODEL_R5, identity), TransferLock::Outcome::busy) << "the transfer does not hold the controller";

    runMessageLoopUntil ([&] { return TransferLock().take (MODEL_R5, identity) == TransferLock::Outcome::taken; });
    EXPECT_EQ (TransferLock().take (MODEL_R5, identity), TransferLock::Outcome::taken) << "the lock outlived the transfer";

    EXPECT_EQ (component.getDescription(), DONE_TEXT);
    EXPECT_EQ (bus.peer (deviceId)->receivedImage (FILE_NUMBER_MAIN), updfile::expectedImage (payload[0]));
    EXPECT_EQ (bus.peer (deviceId)->receivedImage (FILE_NUMBER_USB), updfile::expectedImage (payload[1]));
}

//==============================================================================
// KVX_RECORD: the window program records its session into the file it names,
// through the same transfer core as kvx-update; a file it cannot write makes
// Start send nothing rather than run the session unrecorded.
class MainComponentRecordTest : public MainComponentTransferLockTest
{
protected:
    void SetUp() override
    {
        MainComponentTransferLockTest::SetUp();
        scratch = juce::File::createTempFile ("kvx-record");
        ASSERT_TRUE (scratch.createDirectory());
        setenv ("XDG_STATE_HOME", scratch.getChildFile ("state").getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        unsetenv ("KVX_RECORD");
        unsetenv ("XDG_STATE_HOME");
        scratch.deleteRecursively();
        MainComponentTransferLockTest::TearDown();
    }

    std::vector<juce::var> traceLines (const juce::File& file) const
    {
        juce::StringArray texts;
        texts.addLines (file.loadFileAsString());
        texts.removeEmptyStrings();
        std::vector<juce::var> lines;

        for (const auto& text : texts)
            lines.push_back (juce::JSON::parse (text));

        return lines;
    }

    juce::File scratch;
};

TEST_F (MainComponentRecordTest, RecordsTheSessionIntoTheFileKvxRecordNames)
{
    const auto trace = scratch.getChildFile ("window.jsonl");
    setenv ("KVX_RECORD", trace.getFullPathName().toRawUTF8(), 1);

    {
        MainComponent component;
        click (component, "OK");
        click (component, "Start");
        runMessageLoopUntil ([&] { return component.getDescription() == DONE_TEXT; });
        EXPECT_EQ (component.getDescription(), DONE_TEXT);
    }

    const auto lines = traceLines (trace);
    ASSERT_GE (lines.size(), 2u) << trace.loadFileAsString();
    EXPECT_EQ (lines.front()["type"].toString(), "kvx-trace");
    EXPECT_EQ (lines.front()["program"].toString(), "KVXUpdateProgram");
    EXPECT_FALSE (lines.front().hasProperty ("folder"));
    EXPECT_EQ (static_cast<int> (lines.front()["controller"]["versionBefore"]), 102);

    // Both files, each a start and its records, every command answered.
    size_t commands = 0, answers = 0;

    for (const auto& line : lines)
        if (line["type"].toString() == "report")
            ++(line["dir"].toString() == "out" ? commands : answers);

    EXPECT_EQ (commands, static_cast<size_t> (2 * (1 + LOCK_TEST_RECORDS)));
    EXPECT_EQ (answers, commands);
    EXPECT_EQ (lines.back()["type"].toString(), "outcome");
    EXPECT_EQ (lines.back()["outcome"].toString(), "done");
}

TEST_F (MainComponentRecordTest, TraceThatCannotBeWrittenMakesStartSendNothing)
{
    setenv ("KVX_RECORD", scratch.getChildFile ("missing").getChildFile ("window.jsonl").getFullPathName().toRawUTF8(), 1);

    {
        MainComponent component;
        click (component, "OK");
        click (component, "Start");

        EXPECT_EQ (component.getDescription(), FAILED_TEXT);
        EXPECT_TRUE (bus.writtenReports (deviceId).empty()) << bus.writtenReports (deviceId).size() << " reports sent";
    }

    std::vector<std::string> history;
    UpdateHistory (UpdateHistory::defaultFile()).readLines (history);
    HistoryEntry entry;
    ASSERT_EQ (history.size(), 1u);
    ASSERT_TRUE (parseHistoryEntry (history[0], entry));
    EXPECT_EQ (entry.outcome, "failed");
    EXPECT_EQ (entry.cause, "record-unwritable");
}
