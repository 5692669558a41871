/*
 * Checks the reading side of firmware updates: the checksum, the probing of a single update file,
 * and the choice of a model from the files in a folder. updfile::makeUpdateFile builds valid
 * files, which the tests then shorten, damage or give another model's tag. The probe tests work on
 * bytes in memory, while ModelChoiceTest writes files into a temporary folder and runs chooseModel
 * on it. The last test shows that the folder of the executable is used and not the working
 * directory.
 */
#include "files/Crc16.h"
#include "files/UpdateFileFormat.h"
#include "files/UpdateFiles.h"
#include "os/UpdateFolder.h"

#include "UpdateFileBuilder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The names are padded with spaces so that all six tags are 19 characters long. The padding is
// part of the comparison, so it must not be tidied up.
const std::string r5MainTag = "KVX-R5 MAIN     Ver";
const std::string r5UsbTag = "KVX-R5 USB      Ver";
const std::string m2MainTag = "KVX-M2 MAIN     Ver";
const std::string m2UsbTag = "KVX-M2 USB      Ver";
const std::string zetaMainTag = "KVX-ZETA MAIN   Ver";
const std::string zetaUsbTag = "KVX-ZETA USB    Ver";

int probe (const std::vector<uint8_t>& file, const std::string& tag, int* version = nullptr)
{
    return probeUpdateData (file.data(), file.size(), tag.c_str(), version);
}

// Extra bytes start one more, partly filled record, which lets a test step just past a record
// limit.
std::vector<uint8_t> records (size_t count, size_t extraBytes = 0)
{
    return updfile::samplePayload (count * UPD_RECORD_SIZE + extraBytes);
}
} // namespace

TEST (Crc16, MatchesTheXmodemCheckValue)
{
    // These nine digits are the customary check input for CRCs. The result 0x31C3 belongs to the
    // variant that starts from 0; starting from 0xFFFF would give another value.
    const std::string digits = "123456789";
    EXPECT_EQ (crc16 (reinterpret_cast<const uint8_t*> (digits.data()), 9), 0x31C3);
}

TEST (Crc16, EmptyOrNegativeCountGivesZero)
{
    const uint8_t byte = 0xAB;
    EXPECT_EQ (crc16 (&byte, 0), 0);
    EXPECT_EQ (crc16 (&byte, -5), 0);
    // A null pointer gives 0 even with a positive count, so the data must not be touched before
    // the pointer is checked.
    EXPECT_EQ (crc16 (nullptr, 3), 0);
}

TEST (ProbeUpdateData, RecordCountFollowsTheLength)
{
    struct Case
    {
        size_t payloadBytes;
        int expectedRecords;
    };
    // The count is the payload divided by 26 and rounded up: 26 bytes give 1 record, 27 give 2,
    // and 79 give 4. A file without payload is still well formed and reports its version with 0
    // records.
    const Case cases[] = {
        { 0, 0 }, // 34 bytes: header and checksum only
        { 1, 1 }, // 35 bytes: one record, padded when sent
        { 26, 1 },
        { 27, 2 },
        { 26 * 3 + 1, 4 },
        { 26 * 300, 300 },
    };

    for (const auto& c : cases)
    {
        const auto file = updfile::makeUpdateFile (r5MainTag, "123", updfile::samplePayload (c.payloadBytes));
        int version = 0;
        EXPECT_EQ (probe (file, r5MainTag, &version), c.expectedRecords) << "payload " << c.payloadBytes;
        EXPECT_EQ (version, 123);
    }
}

TEST (ProbeUpdateData, WrongTagGivesNoVersionAndNoRecords)
{
    const auto file = updfile::makeUpdateFile (r5MainTag, "123", records (3));

    // The tags differ by part, by model, and by letter case at the start and at the end, so the
    // whole tag must be compared exactly.
    for (const auto& otherTag : { r5UsbTag, m2MainTag, std::string ("kvx-R5 MAIN     Ver"), std::string ("KVX-R5 MAIN     VER") })
    {
        // Starting from 0 proves that the probe itself writes -1. The caller's old value must not
        // pass for a version.
        int version = 0;
        EXPECT_EQ (probe (file, otherTag, &version), 0) << otherTag;
        EXPECT_EQ (version, -1) << otherTag;
    }
}

TEST (ProbeUpdateData, WrongChecksumStillYieldsTheVersion)
{
    auto file = updfile::makeUpdateFile (r5MainTag, "207", records (2));
    // Byte 40 lies behind the 32-byte header, so tag and version stay readable and only the
    // checksum fails. A CRC detects each single-bit change.
    file[40] ^= 0x01;

    int version = 0;
    EXPECT_EQ (probe (file, r5MainTag, &version), 0);
    EXPECT_EQ (version, 207);
}

TEST (ProbeUpdateData, ChecksumMustBeStoredLowByteFirst)
{
    auto file = updfile::makeUpdateFile (r5MainTag, "123", records (2));
    const auto size = file.size();

    // Swapping two equal bytes would leave the file valid, and the test would then fail for no
    // reason.
    if (file[size - 2] == file[size - 1])
        GTEST_SKIP() << "checksum bytes happen to be equal";

    std::swap (file[size - 2], file[size - 1]);
    EXPECT_EQ (probe (file, r5MainTag), 0);
}

TEST (ProbeUpdateData, VersionDigitsAreNotCheckedForBeingDigits)
{
    // The colon follows '9' in ASCII and so counts as 10, which makes the version 100 + 100 + 3 =
    // 203.
    auto file = updfile::makeUpdateFile (r5MainTag, "1:3", records (1));
    int version = 0;
    EXPECT_EQ (probe (file, r5MainTag, &version), 1);
    EXPECT_EQ (version, 100 + ('9' + 1 - '0') * 10 + 3);
}

TEST (ProbeUpdateData, FilesTooShortForHeaderAndChecksumAreUnusable)
{
    const auto full = updfile::makeUpdateFile (r5MainTag, "123", {});

    // The smallest usable file has 34 bytes. At 33 the tag and the version digits are all there,
    // but the version must still be reported as -1, unlike for a file with a wrong checksum.
    for (size_t length : { size_t (0), size_t (5), size_t (18), size_t (22), size_t (23), size_t (33) })
    {
        // Copy into a buffer of exactly this length so that ASan sees any read past it.
        std::vector<uint8_t> shortFile (full.begin(), full.begin() + static_cast<long> (length));
        int version = 0;
        EXPECT_EQ (probeUpdateData (shortFile.data(), shortFile.size(), r5MainTag.c_str(), &version), 0) << length;
        EXPECT_EQ (version, -1) << length;
    }
}

TEST (ProbeUpdateData, MoreRecordsThanTheStartCommandCarriesIsUnusable)
{
    const auto fits = updfile::makeUpdateFile (r5MainTag, "123", records (UPD_MAX_RECORDS));
    // One byte beyond the limit starts another record, so the file is refused as a whole and not
    // cut to the maximum.
    const auto tooMany = updfile::makeUpdateFile (r5MainTag, "123", records (UPD_MAX_RECORDS, 1));

    EXPECT_EQ (probe (fits, r5MainTag), UPD_MAX_RECORDS);
    EXPECT_EQ (probe (tooMany, r5MainTag), 0);
}

//==============================================================================
class ModelChoiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("kvx-upd");
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs with a
        // null or unopened updateFolder.
        ASSERT_TRUE (folder.createDirectory());
        updateFolder = std::make_unique<UpdateFolder> (folder);
        ASSERT_TRUE (updateFolder->isOpen());
    }

    ModelChoice choose() const { return chooseModel (*updateFolder); }

    void TearDown() override { folder.deleteRecursively(); }

    void write (const juce::String& name, const std::vector<uint8_t>& bytes)
    {
        // An assertion in a helper leaves only the helper. The test itself runs on after a failed
        // write, so later failures may just follow from this one.
        ASSERT_TRUE (folder.getChildFile (name).replaceWithData (bytes.data(), bytes.size()));
    }

    void writeValid (const juce::String& name, const std::string& tag, const std::string& version, size_t recordCount)
    {
        write (name, updfile::makeUpdateFile (tag, version, records (recordCount)));
    }

    juce::File folder;
    std::unique_ptr<UpdateFolder> updateFolder;
};

TEST_F (ModelChoiceTest, NoFilesChoosesNoModel)
{
    const auto choice = choose();
    // Model 0 stands for no choice. In recordCount, index 0 is the main file and index 1 the USB
    // file.
    EXPECT_EQ (choice.model, 0);
    EXPECT_EQ (choice.fileVersion, -1);
    EXPECT_EQ (choice.recordCount[0], 0);
    EXPECT_EQ (choice.recordCount[1], 0);
}

TEST_F (ModelChoiceTest, LowerModelCodeWins)
{
    // Model 2 must win although model 3 has the higher version, 300 against 200: the order of the
    // models decides, not the version.
    writeValid ("KXM2MAIN.UPD", m2MainTag, "200", 5);
    writeValid ("KXM2USB.UPD", m2UsbTag, "200", 2);
    writeValid ("KVX-ZETA_MAIN.UPD", zetaMainTag, "300", 4);
    writeValid ("KVX-ZETA_USB.UPD", zetaUsbTag, "300", 4);

    const auto choice = choose();
    EXPECT_EQ (choice.model, 2);
    EXPECT_EQ (choice.fileVersion, 200);
    EXPECT_EQ (choice.recordCount[0], 5);
    EXPECT_EQ (choice.recordCount[1], 2);

    writeValid ("KXR5MAIN.UPD", r5MainTag, "123", 3);
    // The folder is read again on each call, so a file added later changes the choice without
    // reopening the folder.
    EXPECT_EQ (choose().model, 1);
}

TEST_F (ModelChoiceTest, MainFileAloneIsEnough)
{
    writeValid ("KVX-ZETA_MAIN.UPD", zetaMainTag, "101", 7);

    const auto choice = choose();
    EXPECT_EQ (choice.model, 3);
    EXPECT_EQ (choice.recordCount[0], 7);
    EXPECT_EQ (choice.recordCount[1], 0);
}

TEST_F (ModelChoiceTest, DamagedMainKeepsItsVersionAndTheUsbCount)
{
    auto damaged = updfile::makeUpdateFile (r5MainTag, "150", records (4));
    // The last byte belongs to the checksum, so the header stays intact. The model is still chosen
    // because its USB file has 6 records, and version 150 from the main file takes precedence over
    // the USB file's 999.
    damaged.back() ^= 0xFF;
    write ("KXR5MAIN.UPD", damaged);
    writeValid ("KXR5USB.UPD", r5UsbTag, "999", 6);

    const auto choice = choose();
    EXPECT_EQ (choice.model, 1);
    EXPECT_EQ (choice.fileVersion, 150);
    EXPECT_EQ (choice.recordCount[0], 0);
    EXPECT_EQ (choice.recordCount[1], 6);
}

TEST_F (ModelChoiceTest, MainWithAnotherModelsTagTakesTheVersionFromUsb)
{
    // With a foreign tag the main file yields no version at all, only -1, so the USB file's 321 is
    // used. A damaged main file with the right tag would have kept its own version.
    writeValid ("KXR5MAIN.UPD", m2MainTag, "150", 4);
    writeValid ("KXR5USB.UPD", r5UsbTag, "321", 6);

    const auto choice = choose();
    EXPECT_EQ (choice.model, 1);
    EXPECT_EQ (choice.fileVersion, 321);
    EXPECT_EQ (choice.recordCount[0], 0);
    EXPECT_EQ (choice.recordCount[1], 6);
}

TEST_F (ModelChoiceTest, VersionZeroOrNoRecordsIsNotChosen)
{
    // The first model has records but version 0, the second has a version but no records. Each
    // lacks one of the two conditions, so the choice passes on to the third model.
    writeValid ("KXR5MAIN.UPD", r5MainTag, "000", 4);
    writeValid ("KXR5USB.UPD", r5UsbTag, "000", 4);
    writeValid ("KXM2MAIN.UPD", m2MainTag, "120", 0);
    writeValid ("KXM2USB.UPD", m2UsbTag, "120", 0);
    writeValid ("KVX-ZETA_USB.UPD", zetaUsbTag, "130", 1);

    const auto choice = choose();
    EXPECT_EQ (choice.model, 3);
    EXPECT_EQ (choice.fileVersion, 130);
}

TEST_F (ModelChoiceTest, ShortAndOddFilesAreUnusable)
{
    write ("KXR5MAIN.UPD", { 'K', 'V', 'X' });
    // A directory can carry the name of an update file, and it must count as unusable just like
    // the three-byte file.
    ASSERT_TRUE (folder.getChildFile ("KXR5USB.UPD").createDirectory());

    const auto choice = choose();
    EXPECT_EQ (choice.model, 0);

    int version = 0;
    EXPECT_EQ (probeUpdateFileIn (*updateFolder, "KXR5MAIN.UPD", r5MainTag.c_str(), &version), 0);
    EXPECT_EQ (version, -1);
    EXPECT_EQ (probeUpdateFileIn (*updateFolder, "KXR5USB.UPD", r5UsbTag.c_str(), &version), 0);
    EXPECT_EQ (probeUpdateFileIn (*updateFolder, "missing.UPD", r5UsbTag.c_str(), &version), 0);
}

// A pipe, or a link to a pipe or a device, named like an update file: the probe
// refuses it at once instead of waiting in open() for a writer, and the
// model's other, valid file is still chosen.
TEST_F (ModelChoiceTest, SpecialFilesAreRefusedWithoutBlocking)
{
    writeValid ("KXR5MAIN.UPD", r5MainTag, "123", 3);
    // The four special entries cover a pipe, a second pipe under a neutral name, a link to that
    // pipe and a link to a device. The only regular file is the first model's main file.
    ASSERT_EQ (mkfifo (folder.getChildFile ("KXR5USB.UPD").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (mkfifo (folder.getChildFile ("pipe").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (folder.getChildFile ("pipe").createSymbolicLink (folder.getChildFile ("KXM2MAIN.UPD"), false));
    ASSERT_TRUE (juce::File ("/dev/null").createSymbolicLink (folder.getChildFile ("KXM2USB.UPD"), false));

    // Opening a pipe for reading normally waits until a writer appears, so the choice runs on
    // another thread where the test can put a time limit on it.
    auto probed = std::async (std::launch::async, [this] { return choose(); });

    // Only a broken build gets here: a writer lets a blocked open go on.
    if (probed.wait_for (std::chrono::seconds (30)) != std::future_status::ready)
    {
        ADD_FAILURE() << "the probe blocked on a pipe";

        for (const char* pipe : { "KXR5USB.UPD", "pipe" })
            close (open (folder.getChildFile (pipe).getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK));

        // The future from std::async waits for its thread when destroyed, so the test could not
        // end while the probe was still blocked.
        probed.wait();
        return;
    }

    const auto choice = probed.get();
    EXPECT_EQ (choice.model, 1);
    EXPECT_EQ (choice.recordCount[0], 3);
    EXPECT_EQ (choice.recordCount[1], 0);

    // The vector starts with one byte to show that a refused read empties it and does not leave
    // old contents behind.
    std::vector<uint8_t> contents { 1 };
    EXPECT_FALSE (readUpdateFile (*updateFolder, "KXR5USB.UPD", contents));
    EXPECT_TRUE (contents.empty());
}

// A link to a regular file is read like the file itself.
TEST_F (ModelChoiceTest, LinksToRegularFilesAreFollowed)
{
    // The target lies in a subfolder under another name, so the update file can be found only
    // through the link.
    const auto elsewhere = folder.getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());
    const auto file = updfile::makeUpdateFile (r5MainTag, "123", records (4));
    ASSERT_TRUE (elsewhere.getChildFile ("main").replaceWithData (file.data(), file.size()));
    ASSERT_TRUE (elsewhere.getChildFile ("main").createSymbolicLink (folder.getChildFile ("KXR5MAIN.UPD"), false));

    EXPECT_EQ (choose().recordCount[0], 4);
}

TEST (UpdateFileFolder, IsTheExecutablesFolderNotTheWorkingDirectory)
{
    const auto& exeFolder = UpdateFolder::ofExecutable();
    ASSERT_TRUE (exeFolder.isOpen());

    // The running test program lies in the folder.
    const auto exe = juce::File ("/proc/self/exe").getLinkedTarget();
    std::vector<uint8_t> contents;
    // SIZE_MAX as the limit lets the whole program be read, and the size comparison below shows
    // that nothing was cut off.
    EXPECT_TRUE (exeFolder.readFile (exe.getFileName().toRawUTF8(), SIZE_MAX, contents));
    EXPECT_EQ (static_cast<juce::int64> (contents.size()), exe.getSize());

    auto tempDir = juce::File::createTempFile ("kvx-cwd");
    ASSERT_TRUE (tempDir.createDirectory());
    const auto oldCwd = juce::File::getCurrentWorkingDirectory();
    // The working directory belongs to the whole process, so it is restored at the end, before the
    // temporary folder is deleted.
    tempDir.setAsCurrentWorkingDirectory();
    const auto file = updfile::makeUpdateFile (r5MainTag, "123", records (2));
    tempDir.getChildFile ("KXR5MAIN.UPD").replaceWithData (file.data(), file.size());

    // The working directory now holds a valid update file, yet no model may be found. This assumes
    // that no usable update files lie beside the test program.
    EXPECT_EQ (chooseModel (UpdateFolder::ofExecutable()).model, 0);
    // The same file is accepted when its folder is passed in, so the 0 above comes from where the
    // search looked and not from a bad file.
    EXPECT_EQ (chooseModel (UpdateFolder (tempDir)).model, 1);
    oldCwd.setAsCurrentWorkingDirectory();
    tempDir.deleteRecursively();
}
