// The library's lifetime and its message contract with the client.
#include "HidlinkFixture.h"

#include <thread>

using LifecycleTest = HidlinkTest;

// The refused second call must neither replace nor tear down what the first one set up, which the
// arrival message after it proves.
TEST_F (LifecycleTest, SecondInitializeFailsAndLeavesTheFirstIntact)
{
    ASSERT_EQ (HID_Initialize (module), 1);
    EXPECT_EQ (HID_Initialize (module), 0);

    // The first initialisation still watches the bus.
    HID_SetCallback (clientWindow, MSG_INPUT, MSG_ARRIVED, MSG_REMOVED);
    HID_Start();
    plugQuietDevice();
    EXPECT_TRUE (waitForCount (MSG_ARRIVED, 0, 1));

    HID_Finalize();
    // Finalize gives up the claim on the library, so initialising works again in the same process;
    // TearDown ends this one.
    EXPECT_EQ (HID_Initialize (module), 1);
}

// Each fault is armed for one use, so the first attempt consumes it and fails. That the second
// succeeds at once shows the failed one left nothing held.
TEST_F (LifecycleTest, FailedSystemPartsLeaveTheLockFreeForALaterAttempt)
{
    for (const char* fault : { "hid_module", "instance_lock" })
    {
        SCOPED_TRACE (fault);
        ASSERT_TRUE (bus().setBusFault (fault, "once"));
        EXPECT_EQ (HID_Initialize (module), 0);
        EXPECT_EQ (HID_Initialize (module), 1);
        HID_Finalize();
    }
}

TEST_F (LifecycleTest, CallbackSetBeforeInitializeIsCleared)
{
    HID_SetCallback (clientWindow, MSG_INPUT, MSG_ARRIVED, MSG_REMOVED);
    ASSERT_EQ (HID_Initialize (module), 1);
    HID_Start();

    plugQuietDevice();
    // The query makes the library take up the first device as number 0 while no window is set, so
    // the next device becomes number 1.
    ASSERT_EQ (HID_GetDeviceCount(), 1);
    pumpAll();
    EXPECT_TRUE (received().empty());

    HID_SetCallback (clientWindow, MSG_INPUT, MSG_ARRIVED, MSG_REMOVED);
    const int second = plugQuietDevice();
    EXPECT_TRUE (waitForCount (MSG_ARRIVED, 1, 1));
    // Setting a window does not replay earlier arrivals.
    EXPECT_EQ (countOf (MSG_ARRIVED, 0), 0);

    bus().sendInput (second, inputReport ({ 0x11 }));
    EXPECT_TRUE (waitForCount (MSG_INPUT, 1, 1));
}

TEST_F (LifecycleTest, NullWindowPostsNothingWhileInputIsStillKept)
{
    const int device = plugQuietDevice();
    initializeAndStart();
    HID_SetCallback (nullptr, MSG_INPUT, MSG_ARRIVED, MSG_REMOVED);

    bus().sendInput (device, inputReport ({ 0x01 }));
    // This arrival would be posted if a window were set, so the empty list further down covers
    // arrivals as well as input.
    plugQuietDevice();

    // Nothing is posted, so the kept data is the only sign that the report was read.
    uint8_t data[256] = {};
    int length = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (WAIT_LIMIT_MS);

    // Polls because no message can signal the reader's progress. The kept data is zero before the
    // first report, so 0x01 can only come from the one sent above.
    while (data[0] != 0x01 && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::yield();
        HID_Input (0, data, &length);
    }

    ASSERT_EQ (data[0], 0x01);
    EXPECT_EQ (length, CONTROLLER_INPUT_LENGTH);
    pumpAll();
    EXPECT_TRUE (received().empty());

    HID_SetCallback (clientWindow, MSG_INPUT, MSG_ARRIVED, MSG_REMOVED);
    // The value has to differ from the 0x01 already kept, because a report with unchanged data is
    // not announced.
    bus().sendInput (device, inputReport ({ 0x02 }));
    ASSERT_TRUE (waitForCount (MSG_INPUT, 0, 1));
    // Exactly one message in total: neither the earlier input nor the second device's arrival is
    // made up for once the window is back.
    EXPECT_EQ (received().size(), 1u);
}

// A code of 0 switches off arrival or removal separately, while for input 0 is an ordinary message
// code. Each round starts from a cleared list, a new initialisation and an empty bus.
TEST_F (LifecycleTest, ZeroCodesSilenceArrivalAndRemovalButNotInput)
{
    struct Case
    {
        MessageCode arrival;
        MessageCode removal;
    };

    for (const auto& codes : { Case { 0, 0 }, Case { 0, MSG_REMOVED }, Case { MSG_ARRIVED, 0 } })
    {
        SCOPED_TRACE (testing::Message() << "arrival " << codes.arrival << ", removal " << codes.removal);
        received().clear();
        // Input code 0 is posted like any other.
        initializeAndStart (0, codes.arrival, codes.removal);

        const int device = plugQuietDevice();
        // Lets the library notice the device and open its reader before the report is sent.
        pumpAll();
        bus().sendInput (device, inputReport ({ 0x7E }));
        ASSERT_TRUE (waitForCount (0, 0, 1));
        bus().unplug (device);
        pumpAll();

        EXPECT_EQ (countOf (MSG_ARRIVED), codes.arrival != 0 ? 1 : 0);
        EXPECT_EQ (countOf (MSG_REMOVED), codes.removal != 0 ? 1 : 0);

        HID_Finalize();
        bus().reset();
    }
}

TEST_F (LifecycleTest, StopEndsBlockedReadersAndReleasesTheList)
{
    plugQuietDevice (0xB3E5);
    plugQuietDevice (0xB3E9);
    initializeAndStart();

    uint8_t data[256];
    int length = -1;
    HID_Input (1, data, &length);
    // A non-zero length shows that the second device's reader is open, so the zero after HID_Stop
    // is a real change.
    EXPECT_EQ (length, CONTROLLER_INPUT_LENGTH);

    // Both readers wait for reports that never come.
    HID_Stop();

    HID_Input (1, data, &length);
    EXPECT_EQ (length, 0);
    EXPECT_EQ (HID_Write (0, data, 1), 0);
    // The types of the last rescan stay until the next one.
    EXPECT_EQ (HID_GetDeviceType (0), 9);
    EXPECT_EQ (HID_GetDeviceType (1), 13);

    // Stopping twice is allowed. The query after it builds a new list, so both numbers are back
    // although nothing is started.
    HID_Stop();
    EXPECT_EQ (enumHidNumbers(), (std::vector<int> { 0, 1 }));
}

TEST_F (LifecycleTest, StartAgainAfterStopRestartsTheReaders)
{
    const int device = plugQuietDevice();
    initializeAndStart();
    HID_Stop();
    HID_Start();

    // Input arriving under number 0 proves that the second start opened a new reader, not just a
    // new list.
    bus().sendInput (device, inputReport ({ 0x21 }));
    EXPECT_TRUE (waitForCount (MSG_INPUT, 0, 1));
    // Devices present at a start are never announced.
    EXPECT_EQ (countOf (MSG_ARRIVED), 0);
}

// Reading, posting to the client and writing need only HID_SetCallback and HID_Start. What
// HID_Initialize adds is noticing changes on the bus without being asked.
TEST_F (LifecycleTest, ExportsWorkWithoutInitialize)
{
    const int device = plugQuietDevice();
    HID_SetCallback (clientWindow, MSG_INPUT, MSG_ARRIVED, MSG_REMOVED);
    HID_Start();

    bus().sendInput (device, inputReport ({ 0x31 }));
    EXPECT_TRUE (waitForCount (MSG_INPUT, 0, 1));
    const uint8_t command[32] = { 0xF0 };
    EXPECT_EQ (HID_Write (0, command, sizeof (command)), 1);

    // No library window: a pull is not noticed until a query rescans.
    bus().unplug (device);
    pumpAll();
    EXPECT_EQ (countOf (MSG_REMOVED), 0);
    EXPECT_EQ (HID_GetDeviceCount(), 0);
}
