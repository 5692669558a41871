// Every failure the bus can inject, with the outcome the library defines for it.
#include "HidlinkFixture.h"

using FaultTest = HidlinkTest;

TEST_F (FaultTest, EnumerationFaultsWhileStopped)
{
    const struct
    {
        const char* kind;
        const char* argument;
        int countWhileFaulty; // devices listed while the fault lasts
    } cases[] = {
        { "enum", "always", 1 },   // the index is skipped, the other device stays
        { "detail", "always", 0 }, // one detail that cannot be fetched fails the enumeration
        { "open", "always", 0 },   // so does one matching interface that cannot be opened
        { "caps", "always", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.kind);
        const int faulty = plugQuietDevice (0xB3E5);
        plugQuietDevice (0xB3E6);
        ASSERT_TRUE (bus().setFault (faulty, c.kind, c.argument));

        EXPECT_EQ (HID_GetDeviceCount(), c.countWhileFaulty);
        EXPECT_EQ (HID_Write (0, reinterpret_cast<const uint8_t*> ("x"), 1), c.countWhileFaulty > 0 ? 1 : 0);

        ASSERT_TRUE (bus().setFault (faulty, c.kind, "off"));
        EXPECT_EQ (HID_GetDeviceCount(), 2);
        bus().reset();
    }
}

TEST_F (FaultTest, ReaderOpenFailureLeavesTheDeviceListedAndIsRetried)
{
    const int device = plugQuietDevice();
    ASSERT_TRUE (bus().setFault (device, "open_read", "once"));
    initializeAndStart();

    EXPECT_EQ (HID_GetDeviceType (0), 9);
    uint8_t data[256];
    int length = -1;
    HID_Input (0, data, &length);
    EXPECT_EQ (length, 0);

    // The next incremental rescan opens the reader.
    EXPECT_EQ (HID_GetDeviceCount(), 1);
    bus().sendInput (device, inputReport ({ 0x12 }));
    EXPECT_TRUE (waitForCount (MSG_INPUT, 0, 1));
}

TEST_F (FaultTest, ReaderThatCannotReadOrWaitFallsSilent)
{
    for (const char* kind : { "read", "event" })
    {
        SCOPED_TRACE (kind);
        received().clear();
        const int silent = plugQuietDevice (0xB3E5);
        const int healthy = plugQuietDevice (0xB3E6);

        if (std::string (kind) == "read")
            ASSERT_TRUE (bus().setFault (silent, kind, "once"));
        else
            ASSERT_TRUE (bus().setBusFault (kind, "once"));

        initializeAndStart();
        bus().sendInput (silent, inputReport ({ 0x01 }));
        bus().sendInput (healthy, inputReport ({ 0x02 }));
        ASSERT_TRUE (waitForCount (MSG_INPUT, 1, 1));

        // The device stays listed; its slot keeps zero data until released.
        EXPECT_EQ (HID_GetDeviceCount(), 2);
        EXPECT_EQ (countOf (MSG_INPUT, 0), 0);
        uint8_t data[256] = { 0xFF };
        int length = 0;
        HID_Input (0, data, &length);
        EXPECT_EQ (length, CONTROLLER_INPUT_LENGTH);
        EXPECT_EQ (data[0], 0);

        HID_Finalize();
        bus().reset();
    }
}

TEST_F (FaultTest, FailedWritesReturnZero)
{
    const int device = plugQuietDevice();
    initializeAndStart();
    const uint8_t command[32] = { 0xF1 };

    for (const char* kind : { "short_write", "open_write", "open" })
    {
        ASSERT_TRUE (bus().setFault (device, kind, "once"));
        EXPECT_EQ (HID_Write (0, command, 32), 0) << kind;
        EXPECT_EQ (HID_Write (0, command, 32), 1) << kind;
    }

    EXPECT_EQ (bus().writtenReports (device).size(), 3u);
}

TEST_F (FaultTest, DeviceVanishingDuringAPendingReadEndsItsReaderQuietly)
{
    const int device = plugQuietDevice();
    ASSERT_TRUE (bus().setFault (device, "vanish_on_read", "once"));
    initializeAndStart();

    ASSERT_TRUE (waitForCount (MSG_REMOVED, 0, 1));
    pumpAll();
    EXPECT_EQ (countOf (MSG_INPUT), 0);
    EXPECT_EQ (countOf (MSG_REMOVED), 1);
    EXPECT_EQ (HID_GetDeviceCount(), 0);

    // Every handle of the vanished device is closed with the list.
    HID_Stop();
    EXPECT_EQ (bus().openHandleCount (device), 0);
}
