// The USB port of a controller as hidlink names it on Linux: its paths carry
// the USB device's name in sysfs, which a controller keeps when it restarts
// on the same port. A path that carries none, or a malformed one, has no port.
#include "os/ControllerPort.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
struct PortCase
{
    const char* path;
    const char* port;
};

const PortCase PORT_CASES[] = {
    { R"(\\?\hid#vid_7a3c&pid_b3e5&mi_00#usb-1-1#{4d1e55b2-f16f-11cf-88cb-001111000030})", "1-1" },
    { R"(\\?\hid#vid_7a3c&pid_b3e5&mi_00#usb-3-2.4.1#{4d1e55b2-f16f-11cf-88cb-001111000030})", "3-2.4.1" },
    { R"(\\?\hid#vid_7a3c&pid_b3e9&mi_02#usb-12-7#{4d1e55b2-f16f-11cf-88cb-001111000030})", "12-7" },
    // Not on USB (Bluetooth, uhid): the bus and the physical path, no port.
    { R"(\\?\hid#vid_7a3c&pid_b3e5#bus0005-aa_bb_cc_dd_ee_ff#{4d1e55b2-f16f-11cf-88cb-001111000030})", "" },
    // The simulated bus's paths name an instance, not a port.
    { R"(\\?\hid#vid_7a3c&pid_b3e5&mi_00#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})", "" },
    // Malformed port parts: none at all, unclosed, stray characters, cut short.
    { R"(\\?\hid#vid_7a3c&pid_b3e5&mi_00#usb-#{4d1e55b2-f16f-11cf-88cb-001111000030})", "" },
    { R"(\\?\hid#vid_7a3c&pid_b3e5&mi_00#usb-1-1)", "" },
    { R"(\\?\hid#vid_7a3c&pid_b3e5&mi_00#usb-1-1/../..#{4d1e55b2-f16f-11cf-88cb-001111000030})", "" },
    { R"(\\?\hid#vid_7a3c&pid_b3e5&mi_00#usb-11#{4d1e55b2-f16f-11cf-88cb-001111000030})", "" },
    { R"(\\?\hid#vid_7a3c&pid_b3e5&mi_00#usb-1-#{4d1e55b2-f16f-11cf-88cb-001111000030})", "" },
    { R"(\\?\hid#vid_7a3c&pid_b3e5&mi_00#usb--1#{4d1e55b2-f16f-11cf-88cb-001111000030})", "" },
    { R"(\\?\hid#vid_7a3c&pid_b3e5&mi_00#usb-1-1.#{4d1e55b2-f16f-11cf-88cb-001111000030})", "" },
    // The port part is only read from hidlink's paths.
    { "usb-1-1#", "" },
    { "", "" },
};
} // namespace

TEST (ControllerPort, IsReadFromHidlinksInterfacePath)
{
    for (const auto& c : PORT_CASES)
        EXPECT_EQ (usbPortOfDevice (c.path), c.port) << c.path;
}

TEST (ControllerPort, AnOverlongPortPartIsNone)
{
    const std::string path = R"(\\?\hid#vid_7a3c&pid_b3e5&mi_00#usb-1-)" + std::string (200, '1') + "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    EXPECT_EQ (usbPortOfDevice (path), "");
}
