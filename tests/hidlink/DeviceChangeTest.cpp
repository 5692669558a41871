// Device arrival and removal: which notices start a pass, and the messages a
// pass posts.
#include "HidlinkFixture.h"

#include "os_services.h"

using DeviceChangeTest = HidlinkTest;
using kvxsim::BroadcastRecord;

TEST_F (DeviceChangeTest, OnePlugOneArrivalOnePullOneRemovalWhateverTheNotices)
{
    initializeAndStart();

    const int device = plugQuietDevice (0xB3E7);
    ASSERT_TRUE (waitForCount (MSG_ARRIVED, 0, 1));

    // Nothing on the bus has changed, so the passes these notices start must find no difference
    // and post nothing.
    for (int i = 0; i < 3; ++i)
        bus().broadcastDeviceChange (hidos::DBT_DEVNODES_CHANGED, BroadcastRecord::none);

    bus().broadcastDeviceChange (hidos::DBT_DEVICEARRIVAL, BroadcastRecord::usbInterface);
    // The wait above ends at the first arrival. Only pumping until nothing is left can show that
    // no second one follows.
    pumpAll();
    EXPECT_EQ (countOf (MSG_ARRIVED), 1);

    bus().unplug (device);
    ASSERT_TRUE (waitForCount (MSG_REMOVED, 0, 1));
    bus().broadcastDeviceChange (hidos::DBT_DEVICEREMOVECOMPLETE, BroadcastRecord::usbInterface);
    pumpAll();
    EXPECT_EQ (countOf (MSG_REMOVED), 1);
    // Counts messages of every kind, so this also rules out anything posted besides the one
    // arrival and the one removal.
    EXPECT_EQ (received().size(), 2u);
}

TEST_F (DeviceChangeTest, EventCodeAndRecordDecideWhetherAPassRuns)
{
    // A node change needs no record. An arrival counts only with a USB interface record, whereas
    // the removal events in the table also run a pass with a HID or USB one. The same event with a
    // volume record or none does nothing.
    const struct
    {
        uint32_t event;
        BroadcastRecord record;
        bool runsPass;
    } cases[] = {
        { hidos::DBT_DEVNODES_CHANGED, BroadcastRecord::none, true },
        { hidos::DBT_DEVICEARRIVAL, BroadcastRecord::usbInterface, true },
        { hidos::DBT_DEVICEARRIVAL, BroadcastRecord::hidInterface, false },
        { hidos::DBT_DEVICEARRIVAL, BroadcastRecord::volume, false },
        { hidos::DBT_DEVICEARRIVAL, BroadcastRecord::none, false },
        { hidos::DBT_DEVICEQUERYREMOVE, BroadcastRecord::hidInterface, true },
        { hidos::DBT_DEVICEREMOVEPENDING, BroadcastRecord::hidInterface, true },
        { hidos::DBT_DEVICEREMOVECOMPLETE, BroadcastRecord::usbInterface, true },
        { hidos::DBT_DEVICEREMOVECOMPLETE, BroadcastRecord::volume, false },
        { hidos::DBT_DEVICEREMOVECOMPLETE, BroadcastRecord::none, false },
        { hidos::DBT_DEVICEQUERYREMOVEFAILED, BroadcastRecord::usbInterface, false },
        { 0x8006, BroadcastRecord::usbInterface, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "event 0x" << std::hex << c.event << " record " << static_cast<int> (c.record));
        received().clear();

        // A device the library cannot see yet; clearing the fault posts no notice.
        const int device = plugQuietDevice();
        // The fault is set before the start and lifted after it, so the device is present but not
        // yet announced. An arrival then proves that the notice under test ran a pass.
        ASSERT_TRUE (bus().setFault (device, "enum", "always"));
        initializeAndStart();
        ASSERT_TRUE (bus().setFault (device, "enum", "off"));
        pumpAll();

        bus().broadcastDeviceChange (c.event, c.record);
        pumpAll();
        EXPECT_EQ (countOf (MSG_ARRIVED, 0), c.runsPass ? 1 : 0);

        // Shutting down and emptying the bus gives each row a fresh start, in which its device is
        // number 0 again.
        HID_Finalize();
        bus().reset();
    }
}

TEST_F (DeviceChangeTest, WithoutRegistrationNodeBroadcastsStillRunPasses)
{
    // Makes one registration fail, the one during initialization. Arrival and removal then have to
    // be noticed without the interface notices.
    ASSERT_TRUE (bus().setBusFault ("register", "once"));
    initializeAndStart();

    const int device = plugQuietDevice();
    ASSERT_TRUE (waitForCount (MSG_ARRIVED, 0, 1));
    bus().unplug (device);
    EXPECT_TRUE (waitForCount (MSG_REMOVED, 0, 1));
}

TEST_F (DeviceChangeTest, ChangesBeforeTheFirstCallbackAreNeverAnnounced)
{
    ASSERT_EQ (HID_Initialize (module), 1);
    // Forget what earlier clients of this process saw.
    HID_Start();
    HID_Stop();
    plugQuietDevice (0xB3E5);
    pumpAll();

    // The first device is already there when the messages are set, so it takes number 0 without an
    // announcement.
    HID_SetCallback (clientWindow, MSG_INPUT, MSG_ARRIVED, MSG_REMOVED);
    plugQuietDevice (0xB3E6);
    ASSERT_TRUE (waitForCount (MSG_ARRIVED, 1, 1));
    // Counts arrivals for all numbers: the pass that announced number 1 must not have made up for
    // number 0.
    EXPECT_EQ (countOf (MSG_ARRIVED), 1);
}

TEST_F (DeviceChangeTest, StoppedPassesRenumberAndStillPost)
{
    const int first = plugQuietDevice (0xB3E5);
    plugQuietDevice (0xB3E6);
    initializeAndStart();
    HID_Stop();

    // Full rescan: the second device moves down to number 0, so number 1 is
    // the one that lost its device.
    bus().unplug (first);
    ASSERT_TRUE (waitForCount (MSG_REMOVED, 1, 1));
    EXPECT_EQ (countOf (MSG_REMOVED, 0), 0);
    // Type 10 belongs to the second device, which shows that it now answers under number 0.
    EXPECT_EQ (HID_GetDeviceType (0), 10);
}

TEST_F (DeviceChangeTest, RemovalComesAfterTheLastInputOfTheDevice)
{
    const int device = plugQuietDevice();
    initializeAndStart();

    // Twenty reports followed at once by the unplug, so that inputs may still be on their way when
    // the removal is noticed.
    for (uint8_t value = 1; value <= 20; ++value)
        bus().sendInput (device, inputReport ({ value }));

    bus().unplug (device);
    ASSERT_TRUE (waitForCount (MSG_REMOVED, 0, 1));
    // Brings in any input posted late; it would then stand behind the removal and fail the check
    // below.
    pumpAll();

    ASSERT_FALSE (received().empty());
    EXPECT_EQ (received().back().code, MSG_REMOVED);
}

TEST_F (DeviceChangeTest, FailedEnumerationDuringAPass)
{
    plugQuietDevice (0xB3E5);
    const int second = plugQuietDevice (0xB3E6);

    // Stopped: the full rescan finds nothing, every number loses its device.
    initializeAndStart();
    HID_Stop();
    // Fails a single enumeration, so only the pass started by the next broadcast is affected.
    ASSERT_TRUE (bus().setBusFault ("interface_set", "once"));
    bus().broadcastDeviceChange (hidos::DBT_DEVNODES_CHANGED, BroadcastRecord::none);
    pumpAll();
    EXPECT_EQ (countOf (MSG_REMOVED, 0), 1);
    EXPECT_EQ (countOf (MSG_REMOVED, 1), 1);

    // Started: nothing changes and the readers keep running.
    received().clear();
    // Cleared before the start, so the empty list expected below covers the restart as well as the
    // failed pass.
    HID_Start();
    ASSERT_TRUE (bus().setBusFault ("interface_set", "once"));
    bus().broadcastDeviceChange (hidos::DBT_DEVNODES_CHANGED, BroadcastRecord::none);
    pumpAll();
    EXPECT_TRUE (received().empty());
    // Sent from the second device and expected as number 1: the numbering has survived the failed
    // pass, and so has that device's reader.
    bus().sendInput (second, inputReport ({ 0x66 }));
    EXPECT_TRUE (waitForCount (MSG_INPUT, 1, 1));
}
