// Finding, identifying and numbering devices.
#include "HidlinkFixture.h"
#include "DeviceTable.h"

#include <cstring>
#include <string>

using NumberingTest = HidlinkTest;

// The type depends on the vendor and product part of the path alone: pid_b3e5 to pid_b3e9 give 9
// to 13, and anything else gives -1.
TEST (DeviceTypeForPath, FollowsTheProductTableCaseSensitively)
{
    // Shared by the full paths, so that they differ only in the part that decides the type.
    const std::string tail = "&mi_00#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    const struct
    {
        std::string path;
        int type;
    } cases[] = {
        { "\\\\?\\hid#vid_7a3c&pid_b3e5" + tail, 9 },
        { "\\\\?\\hid#vid_7a3c&pid_b3e6" + tail, 10 },
        { "\\\\?\\hid#vid_7a3c&pid_b3e7" + tail, 11 },
        { "\\\\?\\hid#vid_7a3c&pid_b3e8" + tail, 12 },
        { "\\\\?\\hid#vid_7a3c&pid_b3e9" + tail, 13 },
        { "\\\\?\\hid#vid_7a3c&pid_b3e1" + tail, -1 }, // an older product of the vendor
        { "\\\\?\\HID#VID_7A3C&PID_B3E5" + tail, -1 }, // the pattern in upper case
        { "\\\\?\\hid#vid_1234&pid_b3e5" + tail, -1 },
        { "vid_7a3c&pid_b3e5 vid_7a3c&pid_b3e9", 13 }, // a later pattern overrides
        { "", -1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (DeviceTypeForPath (c.path), c.type) << c.path;
}

TEST_F (NumberingTest, NoMatchingDeviceListsNothing)
{
    kvxsim::SimDeviceConfig keyboard;
    keyboard.vendorId = 0x046D;
    keyboard.productId = 0xC31C;
    plugQuietDevice (keyboard);
    plugQuietDevice (0xB3E1);

    int numbers[128];
    // A marker value: finding it afterwards shows that HID_EnumHIDno writes nothing when it has no
    // device to report.
    std::fill (std::begin (numbers), std::end (numbers), -7);
    EXPECT_EQ (HID_GetDeviceCount(), 0);
    EXPECT_EQ (HID_EnumHIDno (numbers), 0);
    EXPECT_EQ (numbers[0], -7);

    // Covers the first numbers, the last possible one (127), the first beyond the range (128) and
    // -1 seen as unsigned.
    for (unsigned int hidNo : { 0u, 1u, 127u, 128u, 0xFFFFFFFFu })
        EXPECT_EQ (HID_GetDeviceType (hidNo), -1) << hidNo;
}

// While stopped, numbers are given afresh by each query and follow the port, not the time of
// plugging: the device plugged second sits on port 0 and becomes number 0. Once it is pulled, the
// other one moves from 1 to 0.
TEST_F (NumberingTest, StoppedQueriesNumberInTheSystemsOrder)
{
    const int onPort1 = plugQuietDevice (0xB3E6, 1);
    const int onPort0 = plugQuietDevice (0xB3E7, 0);

    EXPECT_EQ (enumHidNumbers(), (std::vector<int> { 0, 1 }));
    EXPECT_EQ (HID_GetDeviceType (0), 11);
    EXPECT_EQ (HID_GetDeviceType (1), 10);

    bus().unplug (onPort0);
    EXPECT_EQ (enumHidNumbers(), (std::vector<int> { 0 }));
    EXPECT_EQ (HID_GetDeviceType (0), 10);
    EXPECT_EQ (HID_GetDeviceType (1), -1);
    (void) onPort1;
}

// Once started, a number belongs to its device until that device goes. Pulling number 0 leaves
// type 13 at number 1 instead of moving it down, and the gap is filled by the next arrival.
TEST_F (NumberingTest, StartedNumbersStayWhileOthersComeAndGo)
{
    const int first = plugQuietDevice (0xB3E5);
    plugQuietDevice (0xB3E9);
    initializeAndStart();

    bus().unplug (first);
    ASSERT_TRUE (waitForCount (MSG_REMOVED, 0, 1));
    EXPECT_EQ (enumHidNumbers(), (std::vector<int> { 1 }));
    EXPECT_EQ (HID_GetDeviceType (1), 13);

    // A newcomer takes the lowest free number.
    plugQuietDevice (0xB3E7);
    ASSERT_TRUE (waitForCount (MSG_ARRIVED, 0, 1));
    EXPECT_EQ (HID_GetDeviceType (0), 11);
    EXPECT_EQ (HID_GetDeviceType (1), 13);
}

TEST_F (NumberingTest, ReplugIntoTheSamePortRegainsTheNumber)
{
    plugQuietDevice (0xB3E5);
    const int second = plugQuietDevice (0xB3E6);
    plugQuietDevice (0xB3E7);
    initializeAndStart();
    const std::string path = bus().interfacePath (second);

    bus().unplug (second);
    // The removal has to be seen before the device returns; otherwise both changes could fall into
    // one pass and no message would be posted.
    ASSERT_TRUE (waitForCount (MSG_REMOVED, 1, 1));
    bus().replug (second);
    ASSERT_TRUE (waitForCount (MSG_ARRIVED, 1, 1));

    EXPECT_EQ (bus().interfacePath (second), path);
    // The device returns to the gap at 1, between two neighbours that kept their numbers.
    EXPECT_EQ (enumHidNumbers(), (std::vector<int> { 0, 1, 2 }));
    EXPECT_EQ (HID_GetDeviceType (1), 10);

    // Its reader runs again.
    bus().sendInput (second, inputReport ({ 0x44 }));
    EXPECT_TRUE (waitForCount (MSG_INPUT, 1, 1));
}

// Nothing is dispatched between the pull and the plug, so the library first looks at the bus when
// both are done. The old entry's number is free by then and goes to the new device without a
// message, so a client learns of the swap only by asking for the type.
TEST_F (NumberingTest, SwapBeforeAnyPassTakesTheNumberSilently)
{
    const int first = plugQuietDevice (0xB3E5);
    initializeAndStart();

    bus().unplug (first);
    const int second = plugQuietDevice (0xB3E8);
    pumpAll();

    EXPECT_EQ (countOf (MSG_ARRIVED), 0);
    EXPECT_EQ (countOf (MSG_REMOVED), 0);
    EXPECT_EQ (HID_GetDeviceType (0), 12);

    // Input under the reused number shows that a reader was opened for the new device, and that
    // the entry is not just relabelled.
    bus().sendInput (second, inputReport ({ 0x55 }));
    EXPECT_TRUE (waitForCount (MSG_INPUT, 0, 1));
}

// Numbers belong to interfaces, not to devices: one device with three matching interfaces takes 0,
// 1 and 2, each with a path of its own.
TEST_F (NumberingTest, EveryMatchingInterfaceGetsANumber)
{
    kvxsim::SimDeviceConfig composite;
    composite.interfaceCount = 3;
    const int device = plugQuietDevice (composite);

    EXPECT_EQ (enumHidNumbers(), (std::vector<int> { 0, 1, 2 }));
    EXPECT_NE (bus().interfacePath (device, 0), bus().interfacePath (device, 1));
}

TEST_F (NumberingTest, NumbersEndAt127)
{
    kvxsim::SimDeviceConfig composite;
    composite.interfaceCount = 5;

    // 26 devices with 5 interfaces each make 130, so the last two find no number and are left out
    // without failing the query.
    for (int i = 0; i < 26; ++i)
        plugQuietDevice (composite);

    // 130 matching interfaces, 128 numbers.
    EXPECT_EQ (HID_GetDeviceCount(), 128);
    EXPECT_EQ (HID_GetDeviceType (127), 9);

    // Started, the list does not grow past the last number either.
    initializeAndStart();
    // Five more interfaces meet a full list. They get no number, and so no arrival is posted for
    // them either.
    plugQuietDevice (composite);
    pumpAll();
    EXPECT_EQ (HID_GetDeviceCount(), 128);
    EXPECT_EQ (countOf (MSG_ARRIVED), 0);
}

// The path names the device of the number, whole, or nothing at all.
TEST_F (NumberingTest, DevicePathIsTheNumberedDevicesWholePath)
{
    plugQuietDevice (0xB3E5, 0);
    plugQuietDevice (0xB3E9, 1);
    ASSERT_EQ (enumHidNumbers(), (std::vector<int> { 0, 1 }));

    char first[512], second[512];
    const int firstLength = HID_GetDevicePath (0, first, sizeof (first));
    const int secondLength = HID_GetDevicePath (1, second, sizeof (second));
    ASSERT_GT (firstLength, 0);
    ASSERT_GT (secondLength, 0);
    // The returned length leaves out the terminating zero, as strlen does.
    EXPECT_EQ (firstLength, static_cast<int> (std::strlen (first)));
    EXPECT_EQ (DeviceTypeForPath (first), 9);
    EXPECT_EQ (DeviceTypeForPath (second), 13);

    struct Case
    {
        unsigned int hidNo;
        unsigned int size;
        int expected;
    };

    // The smallest buffer that works: the path plus its terminating zero. One byte less must give
    // 0.
    const unsigned int exact = static_cast<unsigned int> (firstLength) + 1;

    for (const auto& c : { Case { 0, exact, firstLength }, // room for the zero, no more
                           Case { 0, exact - 1, 0 },       // one short: nothing, not a cut path
                           Case { 0, 0, 0 },
                           Case { 2, 512, 0 }, // no device
                           Case { 128, 512, 0 } })
    {
        char path[512];
        // Filled with non-zero bytes so that a missing terminator cannot go unnoticed.
        std::memset (path, 'x', sizeof (path));
        EXPECT_EQ (HID_GetDevicePath (c.hidNo, path, c.size), c.expected) << c.hidNo << " " << c.size;

        // With size 0 there is no room even for a terminator, so the buffer may still be 512 times
        // 'x' and must not be read as a string.
        if (c.size > 0)
        {
            // On failure the caller gets an empty string, not the beginning of the path.
            EXPECT_EQ (std::string (path), c.expected > 0 ? std::string (first) : std::string()) << c.hidNo;
        }
    }

    // A null buffer is refused whatever size is given with it.
    EXPECT_EQ (HID_GetDevicePath (0, nullptr, 512), 0);
}
