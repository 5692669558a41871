// HID_GetFirmwareVersion against the simulated device database and bus, and
// HID_GetDriverVersion against driver files laid out in a Windows directory
// of a test's own, spelt in lower case as a Wine prefix spells it.
#include "VersionQueries.h"

#include "SimBus.h"
#include "common/UsbHardwareIds.h"
#include "SimServicesFixture.h"
#include "SimVersionServices.h"
#include "hidlink.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace sim = hidos::sim;

namespace
{
// A marker that differs from every revision the cases expect, so an entry the call did not write
// can be told from one it set to 0.
constexpr int UNTOUCHED = 0x5555;

// The ids are packed into one multi-string. The other fields keep their defaults, and tests that
// need an unusable property change them afterwards.
sim::DeviceNode node (std::initializer_list<std::string> ids, bool present = true)
{
    sim::DeviceNode n;
    n.hardwareIds = sim::MultiString (ids);
    n.present = present;
    return n;
}

// The inherited set-up and tear-down empty the simulated services, so nodes set by one test do not
// reach the next.
class VersionQueries : public SimServicesTest
{
protected:
    // Entries 0 to 3 after the call, all set to UNTOUCHED before it.
    static std::vector<int> firmwareVersions (int deviceType, unsigned int count)
    {
        // Four entries are one more than the largest count used here, so a write past the count
        // shows up. The call clears entries 0 and 1 even for count 0 or 1, so a caller's array
        // needs room for at least two.
        std::vector<int> revisions (4, UNTOUCHED);
        HID_GetFirmwareVersion (deviceType, revisions.data(), count);
        return revisions;
    }
};

using Revisions = std::vector<int>;
} // namespace

//==============================================================================
TEST_F (VersionQueries, ReadsTheRevisionOfPresentDevicesOnly)
{
    // One query: the nodes in the database, the arguments of the call, and all four entries
    // expected afterwards.
    struct Case
    {
        const char* what;
        std::vector<sim::DeviceNode> nodes;
        int deviceType;
        unsigned int count;
        Revisions expected;
    };

    // The four characters after REV_ are read as decimal digits: 0102 gives 102, not 0x0102 = 258,
    // and 01A0 stops at the A and gives 1. Matches fill the entries from 0 in node order. With
    // count 2, the nodes 0110, another product and 0102 give 110 and 102, so a node that does not
    // match uses up no entry.
    const Case cases[] = {
        { "revision 0102 reads as 102", { node ({ "USB\\VID_7A3C&PID_B3E5&REV_0102", "USB\\VID_7A3C&PID_B3E5" }) }, 9, 1, { 102, 0, UNTOUCHED, UNTOUCHED } },
        { "lower-case ids match", { node ({ "usb\\vid_7a3c&pid_b3e5&rev_0102", "usb\\vid_7a3c&pid_b3e5" }) }, 9, 1, { 102, 0, UNTOUCHED, UNTOUCHED } },
        { "a letter digit ends the number", { node ({ "USB\\VID_7A3C&PID_B3E9&REV_01A0" }) }, 13, 1, { 1, 0, UNTOUCHED, UNTOUCHED } },
        { "a device seen in the past has no status", { node ({ "USB\\VID_7A3C&PID_B3E5&REV_0102" }, false) }, 9, 1, { 0, 0, UNTOUCHED, UNTOUCHED } },
        { "two devices, count 2, in the system's order",
          { node ({ "USB\\VID_7A3C&PID_B3E5&REV_0110" }), node ({ "USB\\VID_7A3C&PID_B3E6&REV_0300" }),
            node ({ "USB\\VID_7A3C&PID_B3E5&REV_0102" }) },
          9,
          2,
          { 110, 102, UNTOUCHED, UNTOUCHED } },
        { "two devices, count 1: only entry 0",
          { node ({ "USB\\VID_7A3C&PID_B3E5&REV_0110" }), node ({ "USB\\VID_7A3C&PID_B3E5&REV_0102" }) },
          9,
          1,
          { 110, 0, UNTOUCHED, UNTOUCHED } },
        { "count 3 clears all three", { node ({ "USB\\VID_7A3C&PID_B3E5&REV_0102" }) }, 9, 3, { 102, 0, 0, UNTOUCHED } },
        { "count 0 still clears entries 0 and 1", { node ({ "USB\\VID_7A3C&PID_B3E5&REV_0102" }) }, 9, 0, { 0, 0, UNTOUCHED, UNTOUCHED } },
        { "a type without prefix leaves entry 1 alone", { node ({ "USB\\VID_7A3C&PID_B3E5&REV_0102" }) }, 5, 1, { 0, UNTOUCHED, UNTOUCHED, UNTOUCHED } },
        { "a function of a composite device is too long", { node ({ "USB\\VID_7A3C&PID_B3E5&REV_0102&MI_00" }) }, 9, 1, { 0, 0, UNTOUCHED, UNTOUCHED } },
        { "the id without revision does not match", { node ({ "USB\\VID_7A3C&PID_B3E5" }) }, 9, 1, { 0, 0, UNTOUCHED, UNTOUCHED } },
        { "other products of the vendor have their own types",
          { node ({ "USB\\VID_7A3C&PID_B3E1&REV_0201" }), node ({ "USB\\VID_7A3C&PID_B3E3&REV_0203" }) },
          3,
          1,
          { 203, 0, UNTOUCHED, UNTOUCHED } },
        { "a later string of the same node matches too",
          { node ({ "USB\\VID_7A3C&PID_B3E5", "USB\\VID_7A3C&PID_B3E5&REV_0104" }) },
          9,
          1,
          { 104, 0, UNTOUCHED, UNTOUCHED } },
    };

    for (const auto& c : cases)
    {
        // This replaces the previous case's nodes. Otherwise the case of the absent device would
        // still find the 0102 listed by the cases before it.
        sim::SetDeviceNodes (c.nodes);
        EXPECT_EQ (firmwareVersions (c.deviceType, c.count), c.expected) << c.what;
    }
}

TEST_F (VersionQueries, PassesOverNodesWhosePropertyIsUnusable)
{
    // Each node in this test has its own revision, 0301 to 0306, so the result shows exactly which
    // ones were accepted.
    sim::DeviceNode wrongType = node ({ "USB\\VID_7A3C&PID_B3E5&REV_0301" });
    wrongType.propertyType = 1;
    sim::DeviceNode unreadable = node ({ "USB\\VID_7A3C&PID_B3E5&REV_0302" });
    unreadable.propertyReadFails = true;
    sim::DeviceNode empty;
    empty.hardwareIds.clear();
    sim::DeviceNode emptyFirstString;
    // The length is given because a plain C string would end at the leading zero. 34 is that zero,
    // the 30 characters of the id, the two written zeros and the literal's own terminator. The
    // empty first string ends the list, so 0303 must not be found behind it.
    emptyFirstString.hardwareIds = std::string ("\0USB\\VID_7A3C&PID_B3E5&REV_0303\0\0", 34);
    // Many ids, so that the property buffer must grow past the earlier nodes'.
    sim::DeviceNode manyIds;

    // Each round adds 36 characters and a separator, so 200 rounds make 7400 bytes. The separator
    // is appended as a string of its own, since appending the literal stops before its terminator.
    for (int i = 0; i < 200; ++i)
        manyIds.hardwareIds += "USB\\VID_1234&PID_0001&REV_0001&MI_00" + std::string (1, '\0');

    // The matching id comes last and is found only if the whole property was read. 33 is the 30
    // characters of the id, two written zeros and the literal's terminator.
    manyIds.hardwareIds += std::string ("USB\\VID_7A3C&PID_B3E5&REV_0305\0\0", 33);
    // Ids without any terminator must still end inside the buffer.
    sim::DeviceNode unterminated;
    // Assigning a C string leaves out its terminator, so the property is just the 30 characters of
    // the id.
    unterminated.hardwareIds = "USB\\VID_7A3C&PID_B3E5&REV_0306";

    sim::SetDeviceNodes ({ wrongType, unreadable, empty, emptyFirstString, node ({ "USB\\VID_7A3C&PID_B3E5&REV_0304" }),
                           manyIds, unterminated });
    // The first four nodes are passed over without using up an entry, so 304 lands in entry 0.
    // Count 3 is then filled exactly and entry 3 stays as it was.
    EXPECT_EQ (firmwareVersions (9, 3), (Revisions { 304, 305, 306, UNTOUCHED }));
}

TEST_F (VersionQueries, AnUnreadableDatabaseYieldsZeros)
{
    sim::SetDeviceNodes ({ node ({ "USB\\VID_7A3C&PID_B3E5&REV_0102" }) });
    // A matching device is already listed, so the zeros below come from the failing database and
    // not from an empty one.
    sim::SetDeviceDatabaseFails (true);
    EXPECT_EQ (firmwareVersions (9, 2), (Revisions { 0, 0, UNTOUCHED, UNTOUCHED }));
}

TEST_F (VersionQueries, FormsUsbHardwareIdsAsWindowsDoes)
{
    using namespace std::string_literals;
    // The s suffix keeps the zeros inside the literal, which a comparison with a C string would
    // cut off at the first one. The ids come out in upper-case hex, the one with the revision
    // first, and an extra zero ends the list.
    EXPECT_EQ (hidos::UsbHardwareIds (0x7a3c, 0xb3e5, 0x0102), "USB\\VID_7A3C&PID_B3E5&REV_0102\0USB\\VID_7A3C&PID_B3E5\0\0"s);
    // The optional last argument is the interface number and adds &MI_00 to both ids.
    EXPECT_EQ (hidos::UsbHardwareIds (0x7a3c, 0xb3e9, 0x01ab, 0),
               "USB\\VID_7A3C&PID_B3E9&REV_01AB&MI_00\0USB\\VID_7A3C&PID_B3E9&MI_00\0\0"s);

    // As the database would list a controller and a function of it.
    sim::DeviceNode device, function;
    device.hardwareIds = hidos::UsbHardwareIds (0x7a3c, 0xb3e5, 0x0102);
    function.hardwareIds = hidos::UsbHardwareIds (0x7a3c, 0xb3e5, 0x0102, 0);
    // Both nodes carry revision 0102, so entry 0 alone cannot tell which one matched. Entry 1 must
    // be 0, which shows that only one of them counted.
    sim::SetDeviceNodes ({ function, device });
    // Starting at -1 makes sure that the 0 expected in entry 1 was written by the call.
    int revisions[2] = { -1, -1 };
    HID_GetFirmwareVersion (9, revisions, 2);
    EXPECT_EQ (revisions[0], 102);
    EXPECT_EQ (revisions[1], 0);
}

TEST_F (VersionQueries, NullArgumentsChangeNothing)
{
    // With a matching device present, the firmware query would have a revision to store if it went
    // on despite the null array.
    sim::SetDeviceNodes ({ node ({ "USB\\VID_7A3C&PID_B3E5&REV_0102" }) });
    EXPECT_EQ (HID_GetFirmwareVersion (9, nullptr, 1), 0);
    EXPECT_EQ (HID_GetDriverVersion (1, nullptr), 0);
    EXPECT_EQ (FindFirmwareRevisions (nullptr, nullptr, 2), 0);
}

TEST_F (VersionQueries, ReadsTheRevisionOfAPluggedSimulatedController)
{
    // The bus is one instance shared by all tests in the process; the fixture resets it before and
    // after each test.
    auto& bus = kvxsim::SimBus::instance();
    kvxsim::SimDeviceConfig config;
    config.productId = 0xB3E5;
    config.revision = 0x0102;
    const int id = bus.plug (config);
    ASSERT_GT (id, 0);

    // No nodes are set here: plugging the controller in is enough for the query to find it.
    EXPECT_EQ (firmwareVersions (9, 1), (Revisions { 102, 0, UNTOUCHED, UNTOUCHED }));
    // Type 10 stands for another product, so the controller does not count for it. Entry 1 is
    // still cleared, unlike for type 5 in the table above.
    EXPECT_EQ (firmwareVersions (10, 1), (Revisions { 0, 0, UNTOUCHED, UNTOUCHED }));

    // Pulled out, the device stays in the database without a status.
    ASSERT_TRUE (bus.unplug (id));
    // The id stays valid while the device is unplugged, and the same id brings it back below.
    EXPECT_EQ (firmwareVersions (9, 1), (Revisions { 0, 0, UNTOUCHED, UNTOUCHED }));

    // Back after an update, with the new release number.
    ASSERT_TRUE (bus.replugWithRevision (id, 0x0215));
    // 0x0215 appears as REV_0215 in the hardware id and is read as decimal 215.
    EXPECT_EQ (firmwareVersions (9, 1), (Revisions { 215, 0, UNTOUCHED, UNTOUCHED }));
}

//==============================================================================
namespace
{
// What place() puts at a driver's path: nothing, or a copy of one of the fixture files.
enum class DriverFile
{
    missing,
    v1002,
    v1003,
    noVersion
};

// The order of the members matters, because the tables below fill them by position: communication,
// audio, MIDI, SLZ ASIO, WQN ASIO.
struct DriverSet
{
    DriverFile communication = DriverFile::missing;
    DriverFile audio = DriverFile::missing;
    DriverFile midi = DriverFile::missing;
    DriverFile slzAsio = DriverFile::missing;
    DriverFile wqnAsio = DriverFile::missing;
};

// A Windows directory of its own per test, removed afterwards.
class DriverVersions : public VersionQueries
{
protected:
    void SetUp() override
    {
        // The base set-up empties the simulated services, so it has to run before the directory is
        // set.
        VersionQueries::SetUp();
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/hidlink-windows-XXXXXX";
        ASSERT_NE (mkdtemp (pattern), nullptr);
        windowsDirectory = pattern;
        sim::SetWindowsDirectory (windowsDirectory.string());
    }

    void TearDown() override
    {
        fs::remove_all (windowsDirectory);
        VersionQueries::TearDown();
    }

    void install (const DriverSet& set)
    {
        // Files of the previous case must go first: one that is now missing would still be found,
        // and copy_file fails when its target exists.
        fs::remove_all (windowsDirectory / "system32");
        fs::create_directories (windowsDirectory / "system32" / "drivers");
        place (set.communication, "system32/drivers/slzcdc.sys");
        // The names here mix upper and lower case, while the Wine prefix test writes slzaudio.sys;
        // both spellings have to be found.
        place (set.audio, "system32/drivers/SLZAudio.sys");
        place (set.midi, "system32/drivers/zqnvmidi.sys");
        place (set.slzAsio, "system32/slz-4100_asio.dll");
        place (set.wqnAsio, "system32/WQN-250_Asio.dll");
    }

    void place (DriverFile file, const char* relativePath)
    {
        const char* fixture = nullptr;

        switch (file)
        {
            // Returning here leaves the path without a file, so the copy below always has a
            // fixture name.
            case DriverFile::missing: return;
            // The two versions come from a 32-bit and a 64-bit file, so cases that mix them read
            // both formats.
            case DriverFile::v1002: fixture = "product_1.0.0.2_x86.dll"; break;
            case DriverFile::v1003: fixture = "product_1.0.0.3_x64.dll"; break;
            case DriverFile::noVersion: fixture = "no_version_x64.dll"; break;
        }

        fs::copy_file (fs::path (KVX_PE_FIXTURE_DIR) / fixture, windowsDirectory / relativePath);
    }

    fs::path windowsDirectory;
};

// Short names that keep each row of the table on one line.
constexpr auto M = DriverFile::missing;
constexpr auto V2 = DriverFile::v1002;
constexpr auto V3 = DriverFile::v1003;
constexpr auto NV = DriverFile::noVersion;
} // namespace

TEST_F (DriverVersions, ComparesTheFilesOfEachSet)
{
    struct Case
    {
        const char* what;
        DriverSet files;
        bool windows2000;
        int deviceType;
        const char* expectedVersion;
        int expectedResult;
    };

    const Case cases[] = {
        { "all equal", { V2, V2, M, V2, M }, false, 1, "1.0.0.2", 1 },
        { "type 2 reads the same files", { V2, V2, M, V2, M }, false, 2, "1.0.0.2", 1 },
        { "the ASIO driver differs", { V2, V2, M, V3, M }, false, 1, "", 1 },
        { "the audio driver differs", { V2, V3, M, V2, M }, false, 2, "", 1 },
        { "the ASIO driver is missing", { V2, V2, M, M, M }, false, 1, "", 0 },
        { "the audio driver has no version", { V2, NV, M, V2, M }, false, 1, "", 0 },
        { "nothing installed", { M, M, M, M, M }, false, 1, "", 0 },
        { "Windows 2000 without MIDI driver", { V2, V2, M, V2, M }, true, 1, "", 0 },
        { "Windows 2000 with MIDI driver", { V2, V2, V3, V2, M }, true, 1, "1.0.0.2", 1 },
        { "Windows 2000, MIDI driver, versions differ", { V2, V2, V3, V3, M }, true, 1, "", 1 },
        { "WQN set", { M, M, M, M, V3 }, false, 3, "1.0.0.3", 1 },
        { "WQN set without its ASIO driver", { V2, V2, V2, V2, M }, false, 3, "", 0 },
        { "WQN set on Windows 2000 without MIDI driver", { M, M, M, M, V3 }, true, 3, "", 0 },
        { "WQN set on Windows 2000 with MIDI driver", { M, M, V2, M, V3 }, true, 3, "1.0.0.3", 1 },
        { "a type without driver set", { V2, V2, V2, V2, V2 }, false, 4, "", 0 },
        { "a type without driver set", { V2, V2, V2, V2, V2 }, false, 9, "", 0 },
    };

    for (const auto& c : cases)
    {
        install (c.files);
        // Version 5.0 on the NT platform is what counts as Windows 2000; 10.0 stands for a later
        // system.
        sim::SetOsVersion (true, hidos::OS_PLATFORM_NT, c.windows2000 ? 5 : 10, 0);
        char version[VERSION_TEXT_SIZE];
        // With no terminator in the buffer beforehand, even an empty expected text has to be
        // written by the call.
        std::fill (std::begin (version), std::end (version), 'Z');
        EXPECT_EQ (HID_GetDriverVersion (c.deviceType, version), c.expectedResult) << c.what;
        EXPECT_STREQ (version, c.expectedVersion) << c.what;
    }
}

TEST_F (DriverVersions, FailsWithoutAUsableWindowsDirectory)
{
    // Every driver is installed with the same version, so the first failure below can only come
    // from the directory setting.
    install ({ V2, V2, V2, V2, V2 });
    char version[VERSION_TEXT_SIZE] = "stale";

    sim::SetWindowsDirectory ("");
    EXPECT_EQ (HID_GetDriverVersion (1, version), 0);
    EXPECT_STREQ (version, "");

    // A directory whose driver paths would pass the system's path limit.
    const std::string deep = windowsDirectory.string() + "/" + std::string (230, 'd');
    // The directory alone has 27 + 1 + 230 = 258 characters before system32 and a file name are
    // added. The 230 stay below the usual 255 limit for a single name, so it can still be created.
    fs::create_directories (deep + "/system32/drivers");
    sim::SetWindowsDirectory (deep);
    EXPECT_EQ (HID_GetDriverVersion (3, version), 0);
    EXPECT_STREQ (version, "");
}

TEST_F (DriverVersions, ReadsTheProductVersionTextOfAFile)
{
    struct Case
    {
        const char* fixture;
        std::string expected;
    };

    // When a file has both tables, the Unicode text wins. A file without a version and a file that
    // does not exist both give an empty text.
    const Case cases[] = {
        { "product_1.0.0.3_x86.dll", "1.0.0.3" },
        { "code_page_0_x64.dll", "2.5.0.0" },
        { "empty_unicode_text_x64.dll", "3.1" },
        { "both_tables_x86.dll", "7.0 unicode" },
        // Cut to 255 bytes at a character boundary.
        { "long_text_x64.dll", std::string (254, 'x') },
        { "no_version_x64.dll", "" },
        { "missing.dll", "" },
    };

    for (const auto& c : cases)
    {
        char text[VERSION_TEXT_SIZE];
        std::fill (std::begin (text), std::end (text), 'Z');
        // The path joins a Linux directory and a file name with a backslash, so the function has
        // to accept Windows separators here.
        GetProductVersionText (text, (std::string (KVX_PE_FIXTURE_DIR) + "\\" + c.fixture).c_str());

        EXPECT_EQ (std::string (text), c.expected) << c.fixture;
    }
}

TEST_F (VersionQueries, TellsWindows2000ByPlatformAndVersion)
{
    struct Case
    {
        bool available;
        uint32_t platformId, majorVersion, minorVersion;
        bool expected;
    };

    // All three conditions must hold. 5.1 fails on the minor version, platform 1 fails despite
    // 5.0, and an unavailable version counts as no match even though its numbers fit.
    const Case cases[] = {
        { true, hidos::OS_PLATFORM_NT, 5, 0, true },
        { true, hidos::OS_PLATFORM_NT, 5, 1, false },
        { true, hidos::OS_PLATFORM_NT, 10, 0, false },
        { true, 1, 5, 0, false },
        { false, hidos::OS_PLATFORM_NT, 5, 0, false },
    };

    for (const auto& c : cases)
    {
        sim::SetOsVersion (c.available, c.platformId, c.majorVersion, c.minorVersion);
        EXPECT_EQ (IsWindows2000(), c.expected) << c.platformId << " " << c.majorVersion << "." << c.minorVersion;
    }
}
