// kvx-update check: every unusable file named with its reason.
#include "KvxUpdateFixture.h"

namespace
{
// Each unusable file is named with its path and the reason.
TEST_F (KvxUpdateTest, CheckNamesEachUnusableFileAndWhy)
{
    writeR5Files();
    auto damaged = updfile::makeUpdateFile (filesForModel (MODEL_R5)->tag[1], "123", usbPayload);
    // One flipped bit leaves the file's length as it was. The expected text still shows its tag,
    // version and 9 records, so the checksum alone condemns it.
    damaged[40] ^= 0x01;
    writeFile (FILE_INDEX_USB, damaged);
    const auto m2Main = folder.getChildFile ("KXM2MAIN.UPD");
    // These five characters are the "5 bytes" of the expected message. No tag line is expected for
    // a file this short.
    ASSERT_TRUE (m2Main.replaceWithText ("short"));
    const auto zetaMain = folder.getChildFile ("KVX-ZETA_MAIN.UPD");
    // A well-formed file under another model's name, so that only its tag can make it unusable.
    const auto otherTag = updfile::makeUpdateFile ("KVX-R5 MAIN     Ver", "123", mainPayload);
    ASSERT_TRUE (zetaMain.replaceWithData (otherTag.data(), otherTag.size()));

    const auto result = run ({ "check", "DIR" });
    // Finding unusable files is a successful check, so the exit code stays EXIT_DONE.
    EXPECT_EQ (result.exitCode, EXIT_DONE);

    // Each text is searched for anywhere in the output, so the order of files does not matter. The
    // last one is for a file this test never writes.
    for (const std::string& expected : { fileOf (FILE_INDEX_USB).getFullPathName().toStdString() + "\n        tag \"KVX-R5 USB      Ver\", Ver. 1.23, 9 records, checksum bad\n        unusable: checksum wrong",
                                         m2Main.getFullPathName().toStdString() + "\n        unusable: too short for an update file (5 bytes, at least 34)",
                                         zetaMain.getFullPathName().toStdString() + "\n        unusable: has the tag \"KVX-R5 MAIN     Ver\", not \"KVX-ZETA MAIN   Ver\"",
                                         std::string ("KVX-ZETA_USB.UPD\n        unusable: not found") })
        EXPECT_NE (result.out.find (expected), std::string::npos) << "missing:\n"
                                                                  << expected << "\nin:\n"
                                                                  << result.out;
}
} // namespace
