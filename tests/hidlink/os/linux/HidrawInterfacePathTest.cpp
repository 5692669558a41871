/*
 * Checks the Windows-style interface paths made from a hidraw device's identity, and the two
 * parsers for the sysfs texts that hold ids, port and interface number. A path depends only on the
 * identity, so equal identities give equal paths. Input that cannot give a usable path yields an
 * empty string, and the parsers refuse malformed text by returning false.
 */
#include "HidrawInterfacePath.h"

#include <gtest/gtest.h>

using namespace hidlinux;

namespace
{

// Bus type 3 is USB, for which the path is built from the port and the interface number. The
// physical path stays unset.
HidrawIdentity UsbController (uint16_t productId, const std::string& port, int interfaceNumber)
{
    HidrawIdentity identity;
    identity.busType = 0x0003;
    identity.vendorId = 0x7A3C;
    identity.productId = productId;
    identity.usbPortPath = port;
    identity.interfaceNumber = interfaceNumber;
    return identity;
}

} // namespace

TEST (HidrawInterfacePath, UsbPathsCarryTheProductPatternPortAndInterface)
{
    EXPECT_EQ (BuildInterfacePath (UsbController (0xB3E5, "1-1.2", 0)),
               "\\\\?\\hid#vid_7a3c&pid_b3e5&mi_00#usb-1-1.2#{4d1e55b2-f16f-11cf-88cb-001111000030}");
    // The interface number is written as two lower-case hex digits, 0x0A as mi_0a.
    EXPECT_EQ (BuildInterfacePath (UsbController (0xB3E9, "3-1", 0x0A)),
               "\\\\?\\hid#vid_7a3c&pid_b3e9&mi_0a#usb-3-1#{4d1e55b2-f16f-11cf-88cb-001111000030}");
}

TEST (HidrawInterfacePath, OnlyPortAndInterfaceTellDevicesApart)
{
    // The same device on the same port is the same path (whatever hidraw
    // minor it gets); another port or interface is another path.
    const auto path = BuildInterfacePath (UsbController (0xB3E5, "1-1.2", 0));
    EXPECT_EQ (path, BuildInterfacePath (UsbController (0xB3E5, "1-1.2", 0)));
    EXPECT_NE (path, BuildInterfacePath (UsbController (0xB3E5, "1-1.3", 0)));
    EXPECT_NE (path, BuildInterfacePath (UsbController (0xB3E5, "2-1.2", 0)));
    EXPECT_NE (path, BuildInterfacePath (UsbController (0xB3E5, "1-1.2", 1)));
}

TEST (HidrawInterfacePath, TextThatCannotBePartOfAPathIsRefusedOrReplaced)
{
    // '#' separates the parts of a path, so a port that contains it is refused.
    EXPECT_EQ (BuildInterfacePath (UsbController (0xB3E5, "1-1#{x}", 0)), "");
    // 256 is 0x100 and does not fit the two digits of the mi_ part.
    EXPECT_EQ (BuildInterfacePath (UsbController (0xB3E5, "1-1", 256)), "");
    EXPECT_EQ (BuildInterfacePath (UsbController (0xB3E5, std::string (200, '1'), 0)), "");

    HidrawIdentity bluetooth;
    bluetooth.busType = 0x0005;
    bluetooth.vendorId = 0x7A3C;
    bluetooth.productId = 0xB3E5;
    // Off USB the physical path tells devices apart. It is put in lower case, and '#' and '\\'
    // each become '_', so this address ends in "__x".
    bluetooth.physicalPath = "AA:BB:CC:DD:EE:FF#\\x";
    EXPECT_EQ (BuildInterfacePath (bluetooth),
               "\\\\?\\hid#vid_7a3c&pid_b3e5#bus0005-aa:bb:cc:dd:ee:ff__x#{4d1e55b2-f16f-11cf-88cb-001111000030}");

    // With no physical path nothing is left to tell two such devices apart.
    bluetooth.physicalPath.clear();
    EXPECT_EQ (BuildInterfacePath (bluetooth), "");
}

TEST (HidrawInterfacePath, HidIdsParseOrAreRefused)
{
    uint16_t bus = 0, vendor = 0, product = 0;
    ASSERT_TRUE (ParseHidId ("0003:00007A3C:0000B3E5", bus, vendor, product));
    EXPECT_EQ (bus, 0x0003);
    EXPECT_EQ (vendor, 0x7A3C);
    EXPECT_EQ (product, 0xB3E5);

    // The vendor field has eight digits but must fit 16 bits: 00017A3C is refused, not cut to
    // 7A3C.
    for (const char* bad : { "", "0003:00007A3C", "0003:00017A3C:0000B3E5", "0003:7A3C:B3E5:1", "0003::0000B3E5",
                             "00x3:00007A3C:0000B3E5", "0003:00007A3C:" })
        EXPECT_FALSE (ParseHidId (bad, bus, vendor, product)) << bad;
}

TEST (HidrawInterfacePath, UsbInterfaceNamesParseOrAreRefused)
{
    std::string port;
    int number = -1;
    ASSERT_TRUE (ParseUsbInterfaceName ("1-1.2:1.0", port, number));
    EXPECT_EQ (port, "1-1.2");
    EXPECT_EQ (number, 0);
    // The form is port:configuration.interface, and the interface is decimal: ".13" is 13, not
    // 0x13.
    ASSERT_TRUE (ParseUsbInterfaceName ("3-1:2.13", port, number));
    EXPECT_EQ (port, "3-1");
    EXPECT_EQ (number, 13);

    for (const char* bad : { "", "1-1.2", "1-1.2:1", "usb1:1.0", "1-1:1.x", "1-1:1.300", "1-1:.0" })
        EXPECT_FALSE (ParseUsbInterfaceName (bad, port, number)) << bad;
}
