// The association of HID devices with audio devices, against the simulated
// registry, DirectSound and waveOut tables and a controller on the simulated bus.
#include "AudioAssociation.h"

#include "SimBus.h"
#include "SimServicesFixture.h"
#include "SimVersionServices.h"
#include "hidlink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace sim = hidos::sim;

namespace
{
// This path and the next constant belong together. The key comes from the path by turning # into a
// backslash, setting the last digit of the interface number and of the instance id to 8 (MI_00 to
// MI_08, 0000 to 0008) and dropping everything from the second separator on.
const std::string AUDIO_PATH_B3E1 = "\\\\?\\USB#VID_7A3C&PID_B3E1&MI_00#6&2A3B4C5D&0&0000#{65E8773E-8F56-11D0-A3B9-00A0C9223196}";
const std::string HID_KEY_B3E1 = "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_7A3C&PID_B3E1&MI_08\\6&2A3B4C5D&0&0008";
// Belongs to paths with MI_02 and 0002: the final 2 gives way to 8 just as a 0 does.
const std::string HID_KEY_B3E3 = "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_7A3C&PID_B3E3&MI_08\\6&11&0&0008";
const std::string ASIO_KEY_B3E1 = "SOFTWARE\\SLZ-4100 ASIO";

// Widens char by char without decoding, which is right only for plain ASCII text such as the paths
// and names used here.
std::u16string utf16 (const std::string& text)
{
    return std::u16string (text.begin(), text.end());
}

// Both forms of the routine, which must agree; "<fail>" when they fail.
std::string hidKeyOf (const std::string& path, const std::string& pattern)
{
    char keyPath[REGISTRY_TEXT_SIZE];
    const bool narrow = AudioPathToHidKey (path.c_str(), pattern.c_str(), keyPath);
    // Copied out at once, because the UTF-16 call below writes into the same buffer.
    const std::string narrowKey = narrow ? keyPath : "<fail>";

    const std::u16string widePath = utf16 (path), widePattern = utf16 (pattern);
    const bool wide = AudioPathToHidKey (reinterpret_cast<const uint16_t*> (widePath.c_str()), widePath.size(),
                                         widePattern.c_str(), keyPath);
    // A disagreement is reported here without ending the helper, so the caller still compares the
    // narrow result with its own expectation.
    EXPECT_EQ (wide ? std::string (keyPath) : "<fail>", narrowKey) << "UTF-16 form of " << path;
    return narrowKey;
}

// The number sits in the first field and in the last byte, so different numbers give different
// GUIDs. The fixed fields keep even number 0 from looking like the zero GUID.
hidos::Guid guidNumbered (uint8_t n)
{
    return { 0x11110000u + n, 0x2222, 0x3333, { 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, n } };
}

// Compares raw bytes, which matches a comparison by fields only as long as Guid has no padding.
bool isZero (const hidos::Guid& guid)
{
    const hidos::Guid zero {};
    return std::memcmp (&guid, &zero, sizeof (guid)) == 0;
}

bool same (const hidos::Guid& a, const hidos::Guid& b)
{
    return std::memcmp (&a, &b, sizeof (a)) == 0;
}

// Looks for the whole entry, so an expectation must be spelled as the log spells it: "read ", the
// short root name, then key and value name in lower case.
bool logHas (const std::string& entry)
{
    const auto log = sim::RegistryAccessLog();
    return std::find (log.begin(), log.end(), entry) != log.end();
}

// Tells by the root alone. The tests here store device paths under HKCU and only ParentIdPrefix
// under HKLM, so a read under HKLM means that the route got as far as the HID key.
bool readsParentIdPrefix()
{
    const auto log = sim::RegistryAccessLog();
    return std::any_of (log.begin(), log.end(),
                        [] (const std::string& entry) { return entry.rfind ("read HKLM\\", 0) == 0; });
}

class AudioAssociation : public SimServicesTest
{
protected:
    void TearDown() override
    {
        // The base class goes first, so that the query below meets the services after their
        // teardown and cannot fill the tables again from a test's devices.
        SimServicesTest::TearDown();
        // Leaves the library's tables empty for the next test.
        HID_GetDeviceCount();
    }
};
} // namespace

//==============================================================================
TEST (AudioPathToHidKey, DerivesTheKeyOfInterface8)
{
    const std::string lead = "\\\\?\\USB#VID_7A3C&PID_B3E1&MI_00#";
    // This is 58 characters long, so the instance id below gets 200 letters, and 58 + 200 plus the
    // final digit is 259.
    const std::string root = "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_7A3C&PID_B3E1&MI_08\\";
    // The instance id that makes the key path exactly 259 characters long.
    const std::string longest (259 - root.size() - 1, 'A');

    struct Case
    {
        std::string path;
        std::string pattern;
        std::string expected;
    };

    // In the row with adjacent separators, the first rewrite gives MI_08 and a backslash. The
    // second puts its 8 on the character before the second separator, which is that backslash,
    // hence MI_088. The row with "X0" needs 58 + 200 + 2 = 260 characters, one more than fits, and
    // fails instead of being cut short.
    const Case cases[] = {
        { AUDIO_PATH_B3E1, "PID_B3E1", HID_KEY_B3E1 },
        { "\\\\?\\USB#VID_7A3C&PID_B3E3&MI_02#6&11&0&0002#{GUID}\\GLOBAL", "PID_B3E3", HID_KEY_B3E3 },
        { AUDIO_PATH_B3E1, "PID_B3E3", "<fail>" },
        { "\\\\?\\USB#VID_7A3C&PID_B3E1&MI_00", "PID_B3E1", "<fail>" },
        { "\\\\?\\USB#VID_7A3C&PID_B3E1&MI_00#6&2A3B4C5D&0&0000", "PID_B3E1", "<fail>" },
        // Adjacent separators: the second rewrite lands on the first one.
        { "\\\\?\\USB#VID_7A3C&PID_B3E1&MI_00##REST", "PID_B3E1", "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_7A3C&PID_B3E1&MI_088" },
        { lead + longest + "0#{GUID}", "PID_B3E1", root + longest + "8" },
        { lead + longest + "X0#{GUID}", "PID_B3E1", "<fail>" },
        { lead + std::string (400, 'A') + "#{GUID}", "PID_B3E1", "<fail>" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (hidKeyOf (c.path, c.pattern), c.expected) << c.path;

    // Guards the arithmetic above: if the root text changes, the rows at the limit must still sit
    // exactly on it.
    ASSERT_EQ (hidKeyOf (lead + longest + "0#{GUID}", "PID_B3E1").size(), 259u);
}

TEST (AudioPathToHidKey, RefusesKeysThatAreNotPlainText)
{
    std::u16string path = utf16 (AUDIO_PATH_B3E1);
    // Only one character of an otherwise valid path is replaced, so a refusal can have no other
    // cause. It lies in the instance id, which would be copied into the key.
    path[path.find (u"2A3B")] = u'\u00C4';
    char keyPath[REGISTRY_TEXT_SIZE];
    EXPECT_FALSE (AudioPathToHidKey (reinterpret_cast<const uint16_t*> (path.c_str()), path.size(), u"PID_B3E1", keyPath));
    EXPECT_FALSE (AudioPathToHidKey (static_cast<const char*> (nullptr), "PID_B3E1", keyPath));
}

//==============================================================================
TEST_F (AudioAssociation, ReadsRegistryTextsThatFitTheirBuffer)
{
    const std::string key = "SOFTWARE\\Texts";
    // The longest text that still fits together with its NUL. The row after it in the table is one
    // character longer.
    const std::string longest (259, 'L');

    struct Case
    {
        const char* value;
        std::string stored; // "<missing>": no such value
        std::string expected;
    };

    // Three outcomes are kept apart: a text that fits is terminated even if stored without NUL,
    // one that doesn't fit empties the buffer, and a missing value leaves the buffer alone. The
    // explicit length 5 keeps the NUL of "text" in the stored bytes, which a plain literal would
    // lose.
    const Case cases[] = {
        { "plain", std::string ("text\0", 5), "text" },
        { "without NUL", "text", "text" },
        { "empty", "", "" },
        { "longest", longest + '\0', longest },
        { "260 without NUL", longest + "M", "" },
        { "too long", std::string (300, 'T') + '\0', "" },
        { "missing", "<missing>", "before" },
    };

    for (const auto& c : cases)
        if (c.stored != "<missing>")
            sim::SetRegistryValue (hidos::RegistryRoot::currentUser, key, c.value, c.stored);

    hidos::RegistryKey* opened = OpenRegistryKey (hidos::RegistryRootKey (hidos::RegistryRoot::currentUser), key.c_str());
    ASSERT_NE (opened, nullptr);

    for (const auto& c : cases)
    {
        // Filled anew for each value, so that "left alone" reads as "before" and can be told from
        // "emptied".
        char buffer[REGISTRY_TEXT_SIZE] = "before";
        ReadRegistryText (opened, c.value, buffer);
        EXPECT_EQ (std::string (buffer), c.expected) << c.value;
    }

    CloseRegistryKey (opened);

    char buffer[REGISTRY_TEXT_SIZE] = "before";
    // A null key acts like a missing value: the buffer keeps what it held.
    ReadRegistryText (nullptr, "plain", buffer);
    EXPECT_STREQ (buffer, "before");
    EXPECT_EQ (OpenRegistryKey (hidos::RegistryRootKey (hidos::RegistryRoot::currentUser), "SOFTWARE\\Missing"), nullptr);
    // Closing null must be harmless, so a caller may pass on the result of a failed open.
    CloseRegistryKey (nullptr);
}

//==============================================================================
TEST_F (AudioAssociation, AsioRouteReadsTheHalvedDeviceNumber)
{
    // Stands before the loop because the check below needs a log in which nothing has been read
    // yet.
    EXPECT_EQ (HID_GetHIDnoForASIO (2, 0), -1);
    EXPECT_EQ (HID_GetHIDnoForASIO (0, 0), -1);
    EXPECT_TRUE (sim::RegistryAccessLog().empty()) << "types without ASIO driver read nothing";

    struct Case
    {
        int deviceType;
        unsigned int asioIndex;
        const char* expectedRead;
    };

    // The index is halved as an unsigned number and rounded down: 4 and 5 both read value 2, and
    // 0xFFFFFFFF gives 2147483647 rather than something negative. Type 1 reads the SLZ-4100 key
    // and type 3 the WQN-250 key.
    const Case cases[] = {
        { 1, 4, "read HKCU\\software\\slz-4100 asio\\2" },
        { 1, 5, "read HKCU\\software\\slz-4100 asio\\2" },
        { 1, 0, "read HKCU\\software\\slz-4100 asio\\0" },
        { 3, 1, "read HKCU\\software\\wqn-250 asio\\0" },
        { 3, 0xFFFFFFFFu, "read HKCU\\software\\wqn-250 asio\\2147483647" },
    };

    for (const auto& c : cases)
    {
        sim::ResetVersionServices();
        // Both keys exist in every row, but neither holds a value. The read is therefore logged
        // and still finds nothing, which is why the answer is -1 each time.
        sim::AddRegistryKey (hidos::RegistryRoot::currentUser, ASIO_KEY_B3E1);
        sim::AddRegistryKey (hidos::RegistryRoot::currentUser, "SOFTWARE\\WQN-250 ASIO");
        EXPECT_EQ (HID_GetHIDnoForASIO (c.deviceType, c.asioIndex), -1);
        EXPECT_TRUE (logHas (c.expectedRead)) << c.expectedRead;
    }
}

TEST_F (AudioAssociation, AsioRouteEndsAtTheFirstFailure)
{
    // A controller whose path holds the prefix: only its device type keeps it
    // from being the answer, since the ASIO route wants type 1 for B3E1.
    auto& bus = kvxsim::SimBus::instance();
    const int id = bus.plug ({});
    ASSERT_GT (id, 0);
    const std::string hidPath = bus.interfacePath (id);
    // Skips the # and takes the 12 characters from the 7 on. Stored as ParentIdPrefix, they are
    // what ties the registry entry to this controller's path.
    const std::string prefix = hidPath.substr (hidPath.find ("#7&") + 1, 12);

    struct Case
    {
        const char* what;
        std::string storedPath;
        std::string parentIdPrefix;
        // The answer is -1 in every row, so only the access log shows how far the route went
        // before it ended.
        bool readsPrefix;
    };

    std::string lowerCasePath = AUDIO_PATH_B3E1;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    std::transform (lowerCasePath.begin(), lowerCasePath.end(), lowerCasePath.begin(),
                    [] (char c) { return static_cast<char> (std::tolower (static_cast<unsigned char> (c))); });

    // The first three rows reach the HID key, and the rest must stop before it. A path with 300
    // extra characters does not fit the text buffer and reads as empty, so no key can be derived
    // from it.
    const Case cases[] = {
        { "complete route, wrong device type", AUDIO_PATH_B3E1, prefix, true },
        { "a stored path in lower case is upper-cased", lowerCasePath, prefix, true },
        { "empty ParentIdPrefix", AUDIO_PATH_B3E1, "", true },
        { "no second separator", "\\\\?\\USB#VID_7A3C&PID_B3E1&MI_00#6&2A3B4C5D&0&0000", prefix, false },
        { "the other product's pattern", "\\\\?\\USB#VID_7A3C&PID_B3E3&MI_00#6&1&0&0000#{G}", prefix, false },
        { "a stored path longer than its buffer", AUDIO_PATH_B3E1 + std::string (300, 'X'), prefix, false },
        { "no stored path", "<missing>", prefix, false },
    };

    for (const auto& c : cases)
    {
        // Must also empty the access log, since rows that expect no read under HKLM follow rows
        // that do read there.
        sim::ResetVersionServices();
        sim::AddRegistryKey (hidos::RegistryRoot::currentUser, ASIO_KEY_B3E1);

        if (c.storedPath != "<missing>")
            sim::SetRegistryValue (hidos::RegistryRoot::currentUser, ASIO_KEY_B3E1, "3", c.storedPath + '\0');

        // Stored in every row, even where the route must not reach it, so a missing read cannot be
        // put down to a missing value.
        sim::SetRegistryValue (hidos::RegistryRoot::localMachine, HID_KEY_B3E1, "ParentIdPrefix", c.parentIdPrefix + '\0');

        // Index 7 is halved to 3, the name of the value stored above.
        EXPECT_EQ (HID_GetHIDnoForASIO (1, 7), -1) << c.what;
        EXPECT_EQ (readsParentIdPrefix(), c.readsPrefix) << c.what;

        if (c.readsPrefix)
        {
            // The same entry is expected for the stored path in upper and in lower case: both must
            // lead to interface 8 of the same device.
            EXPECT_TRUE (logHas ("read HKLM\\" + std::string ("system\\currentcontrolset\\enum\\usb\\vid_7a3c&pid_b3e1&mi_08\\6&2a3b4c5d&0&0008\\parentidprefix")))
                << c.what;
        }
    }
}

//==============================================================================
namespace
{
// One controller on the bus, HID number 0, and the registry key of a B3E1
// HID interface whose ParentIdPrefix is the one in the controller's path.
class DirectSoundRoute : public AudioAssociation
{
protected:
    void SetUp() override
    {
        // The base class sets up the services first; the bus and registry entries made below rely
        // on them.
        AudioAssociation::SetUp();
        auto& bus = kvxsim::SimBus::instance();
        const int id = bus.plug ({});
        ASSERT_GT (id, 0);
        const std::string hidPath = bus.interfacePath (id);
        const size_t start = hidPath.find ("#7&");
        // If the marker were missing, npos + 1 would wrap to 0 and the prefix would silently
        // become the first 12 characters of the path. A fatal failure in SetUp also keeps the test
        // body from running.
        ASSERT_NE (start, std::string::npos) << hidPath;
        const std::string prefix = hidPath.substr (start + 1, 12);
        sim::SetRegistryValue (hidos::RegistryRoot::localMachine, HID_KEY_B3E1, "ParentIdPrefix", prefix + '\0');
        // Both products' keys carry the same prefix, so a path with either pattern leads to the
        // one controller on the bus.
        sim::SetRegistryValue (hidos::RegistryRoot::localMachine, HID_KEY_B3E3, "ParentIdPrefix", prefix + '\0');
    }

    // A DirectSound output and the waveOut device of the same name, whose
    // interface path leads to the controller's HID interface.
    static void addOutputs (const std::vector<std::string>& descriptions,
                            const std::string& interfacePath = "\\\\?\\usb#vid_7a3c&pid_b3e1&mi_00#6&2a3b4c5d&0&0000#{65e8773e-8f56-11d0-a3b9-00a0c9223196}\\global")
    {
        std::vector<sim::DirectSoundOutput> outputs;
        std::vector<sim::WaveOutDevice> waveOut;

        for (size_t i = 0; i < descriptions.size(); ++i)
        {
            // The GUID number is the position counted from 1, not a property of the name. A
            // repeated description thus has a GUID of its own, and it would show if it replaced a
            // recorded one.
            outputs.push_back ({ true, guidNumbered (static_cast<uint8_t> (i + 1)), descriptions[i], "kvxaudio.sys" });
            // All devices share one interface path, so every description leads to the same HID
            // number. The last field is false because the driver does tell its path.
            waveOut.push_back ({ descriptions[i], utf16 (interfacePath), false });
        }

        sim::SetDirectSoundOutputs (outputs);
        sim::SetWaveOutDevices (waveOut);
    }

    // The return value beside both GUIDs; repeated is 1 when a recorded description turns up again
    // in the list.
    struct Answer
    {
        int repeated;
        hidos::Guid guid1;
        hidos::Guid guid2;
    };

    static Answer ask (unsigned int hidNo)
    {
        Answer answer;
        // Neither zero nor a numbered GUID, so a zero GUID in the answer proves that the library
        // wrote it and did not just leave the argument untouched.
        std::memset (&answer.guid1, 0xEE, sizeof (answer.guid1));
        std::memset (&answer.guid2, 0xEE, sizeof (answer.guid2));
        answer.repeated = HID_GetDirectSoundGUID (hidNo, &answer.guid1, &answer.guid2);
        return answer;
    }
};
} // namespace

TEST_F (DirectSoundRoute, RecordsTheFirstTwoDescriptionsAndNoticesRepeats)
{
    addOutputs ({ "Speakers (KVX)" });
    Answer answer = ask (0);
    EXPECT_EQ (answer.repeated, 0);
    EXPECT_TRUE (same (answer.guid1, guidNumbered (1)));
    EXPECT_TRUE (isZero (answer.guid2));

    addOutputs ({ "Speakers (KVX)", "Headphones (KVX)", "Line (KVX)" });
    answer = ask (0);
    EXPECT_EQ (answer.repeated, 0) << "a third description is not recorded, and not a repeat";
    EXPECT_TRUE (same (answer.guid1, guidNumbered (1)));
    EXPECT_TRUE (same (answer.guid2, guidNumbered (2)));

    // The repeat stands fourth in the list and has GUID number 4. Numbers 1 and 2 must stay in
    // place, whichever of the two descriptions comes again.
    for (const char* again : { "Speakers (KVX)", "Headphones (KVX)" })
    {
        addOutputs ({ "Speakers (KVX)", "Headphones (KVX)", "Line (KVX)", again });
        answer = ask (0);
        EXPECT_EQ (answer.repeated, 1) << again;
        EXPECT_TRUE (same (answer.guid1, guidNumbered (1)));
        EXPECT_TRUE (same (answer.guid2, guidNumbered (2)));
    }

    // Every rescan that changes the list starts from empty fields.
    addOutputs ({});
    answer = ask (0);
    EXPECT_EQ (answer.repeated, 0);
    EXPECT_TRUE (isZero (answer.guid1));
    EXPECT_TRUE (isZero (answer.guid2));
}

TEST_F (DirectSoundRoute, GuidArgumentsAndNumbers)
{
    // The third output repeats the first description, so the return value is 1 for number 0
    // whichever GUID pointers are null.
    addOutputs ({ "Speakers (KVX)", "Headphones (KVX)", "Speakers (KVX)" });

    hidos::Guid guid2;
    std::memset (&guid2, 0xEE, sizeof (guid2));
    // A second GUID is recorded at this point, yet guid2 comes back as zero: it is cleared, but
    // filled only if guid1 is given too.
    EXPECT_EQ (HID_GetDirectSoundGUID (0, nullptr, &guid2), 1);
    EXPECT_TRUE (isZero (guid2)) << "without guid1 nothing is copied";

    hidos::Guid guid1;
    EXPECT_EQ (HID_GetDirectSoundGUID (0, &guid1, nullptr), 1);
    EXPECT_TRUE (same (guid1, guidNumbered (1)));
    EXPECT_EQ (HID_GetDirectSoundGUID (0, nullptr, nullptr), 1);

    // Only number 0 has a controller. The other numbers, up to the largest unsigned value, get 0
    // and two cleared GUIDs although the list still holds a repeat.
    for (unsigned int hidNo : { 1u, 127u, 128u, 0xFFFFFFFFu })
    {
        const Answer answer = ask (hidNo);
        EXPECT_EQ (answer.repeated, 0) << hidNo;
        EXPECT_TRUE (isZero (answer.guid1)) << hidNo;
        EXPECT_TRUE (isZero (answer.guid2)) << hidNo;
    }
}

TEST_F (DirectSoundRoute, EveryBrokenStepEndsTheRouteQuietly)
{
    // The short {g} is enough, as the text after the second separator does not enter the key.
    const std::string goodPath = "\\\\?\\usb#vid_7a3c&pid_b3e1&mi_00#6&2a3b4c5d&0&0000#{g}";

    struct Case
    {
        const char* what;
        std::vector<sim::DirectSoundOutput> outputs;
        std::vector<sim::WaveOutDevice> waveOut;
        bool associated;
    };

    // 34 characters, while a waveOut name has room for 31 and its NUL, so the whole description
    // can never equal the name.
    const std::string longName = "Speakers (KVX Audio Interface 2x2)";
    // Apart from the first two, each row breaks one link of the route from description to waveOut
    // name, interface path, HID key and prefix. "out" against "Out" shows that names are compared
    // with regard to case. The instance 6&99 yields a well-formed key that SetUp has not stored.
    const Case cases[] = {
        { "the control case", { { true, guidNumbered (1), "Out", "" } }, { { "Out", utf16 (goodPath), false } }, true },
        { "the second pattern", { { true, guidNumbered (1), "Out", "" } }, { { "Out", u"\\\\?\\usb#vid_7a3c&pid_b3e3&mi_02#6&11&0&0002#{g}", false } }, true },
        { "the first waveOut device of the name is the one examined", { { true, guidNumbered (1), "Out", "" } }, { { "Out", u"\\\\?\\usb#vid_0001&pid_0001#x#y", false }, { "Out", utf16 (goodPath), false } }, false },
        { "the primary entry has no GUID", { { false, {}, "Out", "" } }, { { "Out", utf16 (goodPath), false } }, false },
        { "no waveOut device of that name", { { true, guidNumbered (1), "Out", "" } }, { { "out", utf16 (goodPath), false } }, false },
        { "a description longer than a waveOut name", { { true, guidNumbered (1), longName, "" } }, { { longName, utf16 (goodPath), false } }, false },
        { "the driver does not tell its path", { { true, guidNumbered (1), "Out", "" } }, { { "Out", utf16 (goodPath), true } }, false },
        { "no pattern in the path", { { true, guidNumbered (1), "Out", "" } }, { { "Out", u"\\\\?\\usb#vid_7a3c&pid_b3e5&mi_00#6&2a3b4c5d&0&0000#{g}", false } }, false },
        { "no second separator", { { true, guidNumbered (1), "Out", "" } }, { { "Out", u"\\\\?\\usb#vid_7a3c&pid_b3e1&mi_00#6&2a3b4c5d&0&0000", false } }, false },
        { "no key for the HID interface", { { true, guidNumbered (1), "Out", "" } }, { { "Out", u"\\\\?\\usb#vid_7a3c&pid_b3e1&mi_00#6&99&0&0000#{g}", false } }, false },
    };

    for (const auto& c : cases)
    {
        // Both tables are replaced as a whole, while controller and registry stay as SetUp left
        // them. Rows that expect no association therefore also show that the one from an earlier
        // row is not kept.
        sim::SetDirectSoundOutputs (c.outputs);
        sim::SetWaveOutDevices (c.waveOut);
        const Answer answer = ask (0);
        EXPECT_EQ (! isZero (answer.guid1), c.associated) << c.what;
        EXPECT_EQ (answer.repeated, 0) << c.what;
    }
}

TEST_F (DirectSoundRoute, OnlyNtFromVersion5EnumeratesDirectSound)
{
    addOutputs ({ "Out" });

    struct Case
    {
        bool available;
        uint32_t platformId, majorVersion;
        bool associated;
    };

    // The last row has a platform and version that would pass, but the version query itself fails,
    // and that counts as no.
    const Case cases[] = {
        { true, hidos::OS_PLATFORM_NT, 5, true },
        { true, hidos::OS_PLATFORM_NT, 4, false },
        { true, 1, 5, false },
        { false, hidos::OS_PLATFORM_NT, 10, false },
    };

    // The outputs stay the same throughout. As the first row associates and the second does not,
    // the version has to be looked at again after the first query.
    for (const auto& c : cases)
    {
        sim::SetOsVersion (c.available, c.platformId, c.majorVersion, 0);
        EXPECT_EQ (! isZero (ask (0).guid1), c.associated) << c.platformId << " " << c.majorVersion;
    }
}

TEST_F (DirectSoundRoute, ConcurrentQueriesSeeWholeAnswers)
{
    constexpr int QUERIES_PER_THREAD = 200;
    addOutputs ({ "Speakers (KVX)", "Headphones (KVX)" });

    // Each answer is either the full association or none, never a mix.
    const auto query = [] {
        for (int i = 0; i < QUERIES_PER_THREAD; ++i)
        {
            const Answer answer = ask (0);
            const bool whole = same (answer.guid1, guidNumbered (1)) && same (answer.guid2, guidNumbered (2));
            const bool none = isZero (answer.guid1) && isZero (answer.guid2);
            EXPECT_TRUE (whole || none);
            EXPECT_EQ (answer.repeated, 0);
            int revisions[2];
            // Mixes a second export into the concurrent calls; its result is not looked at.
            HID_GetFirmwareVersion (9, revisions, 1);
        }
    };

    std::thread first (query), second (query);

    for (int i = 0; i < QUERIES_PER_THREAD; ++i)
    {
        // Only the DirectSound list alternates between empty and full. The waveOut table gets the
        // same content each time, so the two valid answers are both GUIDs or none.
        if (i % 2 == 0)
            sim::SetDirectSoundOutputs ({});
        else
            addOutputs ({ "Speakers (KVX)", "Headphones (KVX)" });

        // Runs the ASIO route on a third thread. No device path is stored under HKCU here, so the
        // answer stays -1. A fatal assertion would not do in this loop: returning early would
        // destroy threads that are still joinable, which ends the process.
        EXPECT_EQ (HID_GetHIDnoForASIO (1, static_cast<unsigned int> (i)), -1);
    }

    // Both threads must be finished before the fixture takes down the services they query.
    first.join();
    second.join();
}

TEST_F (AudioAssociation, NothingIsAssociatedWithoutAudioDevices)
{
    // The controller is present and has a HID number, so the empty answers below come from the
    // missing audio devices and not from a missing controller.
    kvxsim::SimBus::instance().plug ({});

    for (unsigned int hidNo : { 0u, 1u, 200u })
    {
        hidos::Guid guid1, guid2;
        std::memset (&guid1, 0xEE, sizeof (guid1));
        std::memset (&guid2, 0xEE, sizeof (guid2));
        EXPECT_EQ (HID_GetDirectSoundGUID (hidNo, &guid1, &guid2), 0);
        EXPECT_TRUE (isZero (guid1));
        EXPECT_TRUE (isZero (guid2));
    }

    for (unsigned int asioIndex : { 0u, 1u, 7u })
        EXPECT_EQ (HID_GetHIDnoForASIO (1, asioIndex), -1);
}
