// The product library on Linux: driver versions come from the Windows
// directory of a Wine prefix, spelt in lower case as Wine spells it; there is
// no registry and there are no audio devices.
#include "hidlink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace
{
// A fresh prefix folder per test; WINEPREFIX and HOME are restored afterwards.
class WinePrefix : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both variables are saved before anything can fail, since TearDown restores them even
        // when the assertion below ends the set-up early.
        saveVariable ("WINEPREFIX", savedPrefix, hadPrefix);
        saveVariable ("HOME", savedHome, hadHome);
        char pattern[] = "/tmp/hidlink-wine-XXXXXX";
        ASSERT_NE (mkdtemp (pattern), nullptr);
        root = pattern;
    }

    void TearDown() override
    {
        restoreVariable ("WINEPREFIX", savedPrefix, hadPrefix);
        restoreVariable ("HOME", savedHome, hadHome);
        fs::remove_all (root);
    }

    // Installs the communication, audio and ASIO drivers of one set.
    static void installDriverSet (const fs::path& windows, const char* asioFixture)
    {
        const fs::path fixtures (KVX_PE_FIXTURE_DIR);
        fs::create_directories (windows / "system32" / "drivers");
        fs::copy_file (fixtures / "product_1.0.0.2_x64.dll", windows / "system32" / "drivers" / "slzcdc.sys");
        fs::copy_file (fixtures / "product_1.0.0.2_x86.dll", windows / "system32" / "drivers" / "slzaudio.sys");
        fs::copy_file (fixtures / asioFixture, windows / "system32" / "slz-4100_asio.dll");
    }

    static std::string driverVersion (int deviceType, int& result)
    {
        // The old text makes sure that an empty result was written by the call and not just left
        // over.
        char version[256] = "stale";
        result = HID_GetDriverVersion (deviceType, version);
        return version;
    }

    fs::path root;

private:
    static void saveVariable (const char* name, std::string& saved, bool& had)
    {
        const char* value = std::getenv (name);
        // An unset variable and an empty one are kept apart, so that restoring does not turn the
        // first into the second. The value is copied because later setenv calls may invalidate the
        // pointer.
        had = value != nullptr;
        saved = had ? value : "";
    }

    static void restoreVariable (const char* name, const std::string& saved, bool had)
    {
        if (had)
            setenv (name, saved.c_str(), 1);
        else
            unsetenv (name);
    }

    std::string savedPrefix, savedHome;
    bool hadPrefix = false, hadHome = false;
};
} // namespace

TEST_F (WinePrefix, ReadsDriverVersionsBelowTheConfiguredPrefix)
{
    installDriverSet (root / "drive_c" / "windows", "product_1.0.0.2_x86.dll");
    setenv ("WINEPREFIX", root.c_str(), 1);

    int result = -1;
    EXPECT_EQ (driverVersion (1, result), "1.0.0.2");
    EXPECT_EQ (result, 1);
    // Never Windows 2000 here: the missing MIDI driver does not count.
    EXPECT_EQ (driverVersion (2, result), "1.0.0.2");
    EXPECT_EQ (result, 1);
    // Type 3 needs the WQN ASIO driver, which this set does not contain.
    EXPECT_EQ (driverVersion (3, result), "");
    EXPECT_EQ (result, 0);
}

TEST_F (WinePrefix, FallsBackToTheDefaultPrefixInHome)
{
    installDriverSet (root / ".wine" / "drive_c" / "windows", "product_1.0.0.3_x64.dll");
    unsetenv ("WINEPREFIX");
    setenv ("HOME", root.c_str(), 1);

    int result = -1;
    EXPECT_EQ (driverVersion (1, result), "") << "the ASIO driver disagrees";
    EXPECT_EQ (result, 1);

    // An empty WINEPREFIX counts as none.
    setenv ("WINEPREFIX", "", 1);
    EXPECT_EQ (driverVersion (1, result), "");
    EXPECT_EQ (result, 1);
}

TEST_F (WinePrefix, APrefixBeyondThePathLimitFindsNothing)
{
    // Two folders are used because a single name of 300 characters would pass the usual 255 limit.
    // Together with the root, the prefix has 24 + 1 + 200 + 1 + 100 = 326 characters.
    const fs::path deep = root / std::string (200, 'p') / std::string (100, 'q');
    // The set is complete and consistent, so the failure below comes from the length of the path
    // alone.
    installDriverSet (deep / "drive_c" / "windows", "product_1.0.0.2_x86.dll");
    setenv ("WINEPREFIX", deep.c_str(), 1);

    int result = -1;
    EXPECT_EQ (driverVersion (1, result), "");
    EXPECT_EQ (result, 0);
}

TEST_F (WinePrefix, HasNoRegistryAndNoAudioDevices)
{
    for (unsigned int asioIndex : { 0u, 1u, 2u })
    {
        EXPECT_EQ (HID_GetHIDnoForASIO (1, asioIndex), -1);
        EXPECT_EQ (HID_GetHIDnoForASIO (3, asioIndex), -1);
    }

    unsigned char guid1[16], guid2[16];
    // Non-zero bytes beforehand show that the failing call clears all 16 bytes of both GUIDs.
    std::fill (std::begin (guid1), std::end (guid1), 0xEE);
    std::fill (std::begin (guid2), std::end (guid2), 0xEE);
    EXPECT_EQ (HID_GetDirectSoundGUID (0, guid1, guid2), 0);
    EXPECT_EQ (std::count (std::begin (guid1), std::end (guid1), 0), 16);
    EXPECT_EQ (std::count (std::begin (guid2), std::end (guid2), 0), 16);
}
