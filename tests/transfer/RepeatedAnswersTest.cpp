// The whole host path (TransferLink, FirmwareTransfer, HidCtrl, hidlink's
// simulated flavour) against a controller whose answers carry no changing
// byte, so that the same answer twice in a row is the same input report
// twice. hidlink posts no message for an input report equal to the one before
// it, so such an answer never reaches the transfer: these tests pin down what
// the transfer then does.
#include "TransferRig.h"

#include "transfer/ScreenCodes.h"
#include "transfer/TransferProtocol.h"

#include <SimBus.h>
#include <UpdateFileBuilder.h>

#include <gtest/gtest.h>

namespace
{

using Clock = std::chrono::steady_clock;

// Long enough for a lost answer to be missed, short against the wait limits.
constexpr auto NOTHING_MORE_COMES = std::chrono::milliseconds (300);
// Only a broken transfer gets here; the test then fails instead of hanging.
constexpr auto TEST_GUARD = std::chrono::seconds (30);

struct RepeatCase
{
    const char* name;
    std::string sequence; // the controller's sequence option
    int mainRecords;
    int groupSize;
    std::string wrongPositionAt; // the record refused once, "" for none
    bool completes;              // else it waits without limit until the controller is pulled
    size_t recordsAtController;  // MAIN records the controller holds at the end
};

class RepeatedAnswers : public ::testing::TestWithParam<RepeatCase>
{
};

} // namespace

TEST_P (RepeatedAnswers, EndAsThePathDeliversThem)
{
    const auto& param = GetParam();
    TransferRig::Setup setup;
    setup.mainPayloadBytes = static_cast<size_t> (param.mainRecords) * updfile::RECORD_SIZE;
    setup.controllerOptions = { { "latency_us", "0" }, { "restart", "0" }, { "sequence", param.sequence }, { "group", std::to_string (param.groupSize) } };

    if (! param.wrongPositionAt.empty())
        setup.controllerOptions["wrong_position"] = param.wrongPositionAt;

    TransferRig rig (setup);
    ASSERT_TRUE (rig.isReady());

    // Plays the user who pulls the controller once the updating screen has
    // stood still at a wait without limit.
    bool pulled = false;
    bool guardFired = false;
    const auto startedAt = Clock::now();
    const bool acknowledged = rig.runTransfer ([&] {
        const auto activity = rig.currentActivity();

        if (! pulled && activity.waiting && activity.waitLimitMs == TRANSFER_WAIT_FOREVER
            && Clock::now() - activity.since > NOTHING_MORE_COMES)
        {
            pulled = kvxsim::SimBus::instance().unplug (rig.getSimulatedDeviceId());
            return false;
        }

        guardFired = Clock::now() - startedAt > TEST_GUARD;
        return guardFired;
    });

    ASSERT_FALSE (guardFired);
    EXPECT_EQ (acknowledged, param.completes);
    EXPECT_EQ (rig.lastRequestedScreen(), param.completes ? SCREEN_DONE : SCREEN_FAILED);
    EXPECT_EQ (pulled, ! param.completes);

    const auto* controller = kvxsim::SimBus::instance().peer (rig.getSimulatedDeviceId());
    ASSERT_NE (controller, nullptr);
    EXPECT_EQ (controller->receivedImage (1).size(), param.recordsAtController * updfile::RECORD_SIZE);
}

INSTANTIATE_TEST_SUITE_P (
    SequenceByte, RepeatedAnswers,
    ::testing::Values (
        // Groups of one: every record but the file's last is answered "group
        // end, position 1". With the sequence byte each answer differs.
        RepeatCase { "GroupsOfOneCounted", "1", 4, 1, "", true, 4 },
        // Without it the second record's answer equals the first one's and is
        // never delivered; the group's end is awaited without limit, so the
        // transfer waits until the controller leaves, then fails.
        RepeatCase { "GroupsOfOneUncounted", "0", 4, 1, "", false, 2 },
        // Two records: "group end" then "file end" differ, nothing is lost.
        RepeatCase { "GroupOfOneThenFileEndUncounted", "0", 2, 1, "", true, 2 },
        // A record refused with a wrong position and sent again: the refusal
        // names position p + 1, the repeat's answer echoes p, and the next
        // record's echo (p + 1) follows the repeat's, so every answer differs
        // from the one before it, also without the sequence byte.
        RepeatCase { "RepeatAfterAWrongPositionUncounted", "0", 5, 8, "2", true, 5 },
        RepeatCase { "RepeatAfterAWrongPositionCounted", "1", 5, 8, "2", true, 5 }),
    [] (const ::testing::TestParamInfo<RepeatCase>& info) { return std::string (info.param.name); });
