// The window program's entry in the update history: written when a transfer
// failed, when a completed one's controller came back (with the version it
// came back with), and at the latest when the window goes; the screens stay
// as they are. A simulated KVX-R5 at 1.02 gets files of 1.23 lying beside the
// test program.
#include "TransferTestIds.h"
#include "../updater/GuiTestSupport.h"
#include "MainComponentDriving.h"

#include "record/UpdateHistory.h"

#include <SimBus.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

namespace
{
using namespace componenttest;

constexpr int HISTORY_RECORDS = 6;

class MainComponentHistoryTest : public MainComponentFixture
{
protected:
    void SetUp() override
    {
        stateHome = juce::File::createTempFile ("kvx-window-state");
        setenv ("XDG_STATE_HOME", stateHome.getFullPathName().toRawUTF8(), 1);
        prepare (MODEL_R5, payload);
    }

    void TearDown() override
    {
        MainComponentFixture::TearDown();
        stateHome.deleteRecursively();
        unsetenv ("XDG_STATE_HOME");
    }

    std::vector<HistoryEntry> entries() const
    {
        return UpdateHistory (UpdateHistory::defaultFile()).readAttempts();
    }

    // The entry is there "in-progress" from the first command on.
    size_t completedEntries() const
    {
        const auto found = entries();
        return static_cast<size_t> (std::count_if (found.begin(), found.end(), [] (const HistoryEntry& e) { return e.outcome != HISTORY_IN_PROGRESS; }));
    }

    juce::File stateHome;
    const std::vector<uint8_t> payload[2] = { updfile::samplePayload (HISTORY_RECORDS * 26, 1), updfile::samplePayload (HISTORY_RECORDS * 26, 2) };
};

struct HistoryCase
{
    const char* name;
    std::map<std::string, std::string> options;
    bool failedScreen;
    bool waitForEntry; // else the window goes first
    const char* outcome;
    const char* cause;
    int versionAfter;
    // Another KVX-R5, at the files' version, plugged while the updated one
    // is away restarting.
    bool anotherDuringTheRestart = false;
};

void PrintTo (const HistoryCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

// Each case in a test of its own: JUCE's dispatch loop runs once per message manager.
class WindowHistory : public MainComponentHistoryTest, public ::testing::WithParamInterface<HistoryCase>
{
};

TEST_P (WindowHistory, EachAttemptLeavesOneEntryNamingHowItEnded)
{
    const auto& c = GetParam();
    kvxsim::SimDeviceConfig controller;
    controller.productId = PRODUCT_R5;
    controller.revision = 0x0102;
    controller.options = { { "latency_us", "0" } };
    controller.options.insert (c.options.begin(), c.options.end());
    const int updated = bus.plug (controller);
    const auto& screen = c.failedScreen ? FAILED_TEXT : DONE_TEXT;
    bool anotherPlugged = false;

    {
        MainComponent component;
        click (component, "OK");
        click (component, "Start");
        runMessageLoopUntil ([&] {
            if (c.anotherDuringTheRestart && ! anotherPlugged && component.getDescription() == DONE_TEXT && ! bus.isPlugged (updated))
            {
                kvxsim::SimDeviceConfig another;
                another.productId = PRODUCT_R5;
                another.revision = 0x0123;
                another.options = { { "restart", "0" } };
                anotherPlugged = bus.plug (another) >= 0;
            }

            return component.getDescription() == screen && (! c.waitForEntry || completedEntries() > 0);
        });
        EXPECT_EQ (component.getDescription(), screen) << "the history changed the screen";
    }

    EXPECT_EQ (anotherPlugged, c.anotherDuringTheRestart);

    const auto found = entries();
    ASSERT_EQ (found.size(), 1u);
    const auto& entry = found.front();
    EXPECT_EQ (entry.program, "KVXUpdateProgram");
    EXPECT_EQ (entry.model, "KVX-R5");
    EXPECT_EQ (entry.versionBefore, 102);
    EXPECT_EQ (entry.outcome, c.outcome);
    EXPECT_EQ (entry.cause, c.cause);
    EXPECT_EQ (entry.versionAfter, c.versionAfter);
    // The entry names the controller updated, by its USB port.
    EXPECT_EQ (entry.port, bus.portName (updated));
    EXPECT_EQ (entry.files[0].records, HISTORY_RECORDS);
    EXPECT_EQ (entry.files[1].version, 123);
}

INSTANTIATE_TEST_SUITE_P (
    MainComponentHistory, WindowHistory,
    ::testing::Values (HistoryCase { "BackWithTheFilesVersion", { { "next_rev", "0123" }, { "restart_ms", "50" } }, false, true, "verified", "", 123 },
                       HistoryCase { "BackWithAnotherVersion", { { "next_rev", "0150" }, { "restart_ms", "50" } }, false, true, "failed", "other-version", 150 },
                       HistoryCase { "AnotherPluggedDuringTheRestart", { { "next_rev", "0150" }, { "restart_ms", "400" } }, false, true, "failed", "other-version", 150, true },
                       HistoryCase { "WithoutPortNotConfirmed", { { "next_rev", "0123" }, { "restart_ms", "50" }, { "port", "none" } }, false, true, "done", "not-confirmed", -1 },
                       HistoryCase { "NotBackBeforeTheWindowGoes", { { "restart", "0" } }, false, false, "done", "", -1 },
                       HistoryCase { "RemovedMidway", { { "restart", "0" }, { "unplug_after", "5" } }, true, true, "failed", "removed", -1 },
                       HistoryCase { "WrongAnswer", { { "restart", "0" }, { "wrong_code", "4" } }, true, true, "failed", "wrong-answer", -1 }),
    [] (const ::testing::TestParamInfo<HistoryCase>& info) { return std::string (info.param.name); });

// Two KVX-R5 whose HID numbers and device order differ (plugged into ports 2
// and 1): the ready screen shows the version of the one Start updates, the
// first by HID number, not the device database's first entry.
TEST_F (MainComponentHistoryTest, ReadyScreenShowsTheVersionOfTheControllerStartUpdates)
{
    for (const auto& [port, revision] : { std::pair<const char*, uint16_t> { "2", 0x0102 }, { "1", 0x0150 } })
    {
        kvxsim::SimDeviceConfig controller;
        controller.productId = PRODUCT_R5;
        controller.revision = revision;
        controller.options = { { "port", port } };
        ASSERT_GE (bus.plug (controller), 0);
    }

    MainComponent component;
    click (component, "OK");
    EXPECT_TRUE (component.getDescription().contains ("Current Version: Ver. 1.50")) << component.getDescription();
}
} // namespace
