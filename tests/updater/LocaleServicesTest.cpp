/*
 * Checks how LinuxLocaleServices reads locale names, the user's choice and the installed locales,
 * and which start language TxtLoader derives from them. The tests do not depend on the machine's
 * own settings: lookupIn replaces the process environment with a map, and LocaleFolderTest fills a
 * temporary folder that stands in for the system's locale directory. Archives come from
 * makeArchive, are damaged where a test wants that, and are read back through installedNames or
 * through services built by servicesWith.
 */
#if ! defined (_WIN32)

#include "os/LinuxLocaleServices.h"
#include "ui/TxtLoader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace
{
using Environment = std::map<std::string, std::string>;

// The lambda owns a copy of the map, so it may outlive a temporary argument, and the returned
// pointers stay valid as long as the lookup that was called. As with getenv, an unset variable
// gives null and one set to nothing gives an empty string.
LinuxLocaleServices::EnvironmentLookup lookupIn (const Environment& environment)
{
    return [environment] (const char* name) -> const char*
    {
        const auto found = environment.find (name);
        return found == environment.end() ? nullptr : found->second.c_str();
    };
}

// Writes a locale archive in the C library's layout: a header of 32-bit words,
// a table of (hash, name offset, record offset) slots, then the names. An empty
// name leaves its slot unused.
juce::MemoryBlock makeArchive (const std::vector<std::string>& slotNames)
{
    // Offsets count bytes from the start of the archive: the table begins at 56, and with two
    // slots of 12 bytes each the names begin at 80.
    constexpr uint32_t headerWords = 14;
    const auto tableOffset = headerWords * 4;
    const auto namesOffset = tableOffset + static_cast<uint32_t> (slotNames.size()) * 12;

    // Word 0 is the magic number, word 2 the table offset and word 4 the slot count; the damage
    // test overwrites these by index.
    std::vector<uint32_t> words = { 0xde020109, 0, tableOffset, 0, static_cast<uint32_t> (slotNames.size()) };
    words.resize (headerWords, 0);
    std::string names;

    for (const auto& name : slotNames)
    {
        if (name.empty())
        {
            // The unused slot still takes its three words, because the slot count and the start of
            // the names were computed from all entries.
            words.insert (words.end(), { 0, 0, 0 });
            continue;
        }

        // The offset must be taken before the name is appended. For it_IT.utf8 and ru_RU.utf8 it
        // gives 80 and 91, ten characters and a terminator apart.
        words.insert (words.end(), { 1, namesOffset + static_cast<uint32_t> (names.size()), 1 });
        names += name + '\0';
    }

    juce::MemoryBlock archive (words.data(), words.size() * sizeof (uint32_t));
    archive.append (names.data(), names.size());
    return archive;
}

class LocaleFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A random name: CTest runs these tests as parallel processes, and a
        // name that is merely unused at the moment can be taken by two of them.
        folder = juce::File::createTempFile ("-locales");
        ASSERT_TRUE (folder.createDirectory());
        TxtLoader::deleteInstance();
    }

    void TearDown() override
    {
        TxtLoader::deleteInstance();
        folder.deleteRecursively();
    }

    // A failed ASSERT leaves only this helper, not the test that called it, though the test is
    // still marked as failed.
    void writeArchive (const juce::MemoryBlock& archive)
    {
        ASSERT_TRUE (folder.getChildFile ("locale-archive").replaceWithData (archive.getData(), archive.getSize()));
    }

    // The data file decides whether the folder counts as a locale, so a test passes another name
    // than LC_CTYPE to get one that must be skipped.
    void addLocaleFolder (const char* name, const char* dataFile = "LC_CTYPE")
    {
        const auto locale = folder.getChildFile (name);
        ASSERT_TRUE (locale.createDirectory());
        ASSERT_TRUE (locale.getChildFile (dataFile).replaceWithText ("data"));
    }

    // Sorted, so that tests do not depend on the order in which names are found. EXPECT is used
    // because GoogleTest's ASSERT macros need a function that returns void.
    std::vector<std::string> installedNames()
    {
        std::vector<std::string> names;
        EXPECT_TRUE (LinuxLocaleServices::readInstalledLocaleNames (folder.getFullPathName().toStdString(), names));
        std::sort (names.begin(), names.end());
        return names;
    }

    LinuxLocaleServices servicesWith (const Environment& environment) const
    {
        return LinuxLocaleServices (folder.getFullPathName().toStdString(), lookupIn (environment));
    }

    juce::File folder;
};
} // namespace

//==============================================================================
TEST (LocaleNameTest, PosixNamesBecomeTheWindowsIdsTheyStandFor)
{
    // A Windows id holds the language in its low ten bits and the region above them: pt_BR 0x0416
    // and pt_PT 0x0816 share language 0x16. Zero means that the name stands for no known locale,
    // and the encoding and the @ modifier do not affect the result.
    const std::pair<const char*, uint32_t> cases[] = {
        { "zh_TW.UTF-8", 0x0404 }, { "zh_HK.UTF-8", 0x0C04 }, { "zh_SG.UTF-8", 0x1004 }, { "zh_SG.gbk", 0x1004 },
        { "zh_CN.GB18030", 0x0804 }, { "zh_MO", 0x1404 }, { "pt_BR.UTF-8", 0x0416 }, { "pt_PT.utf8", 0x0816 },
        { "fr_CA.UTF-8", 0x0C0C }, { "fr_FR@euro", 0x040C }, { "en_GB.UTF-8", 0x0809 }, { "en_US", 0x0409 },
        { "en-US", 0x0409 }, { "de_DE.ISO-8859-15@euro", 0x0407 }, { "es_ES.UTF-8", 0x0C0A }, { "it_IT", 0x0410 },
        { "nl_BE.UTF-8", 0x0813 }, { "ru_RU.KOI8-R", 0x0419 }, { "ko_KR.EUC-KR", 0x0412 }, { "ja_JP.eucJP", 0x0411 },
        { "sv_SE.UTF-8", 0x041D },
        { "C", 0 }, { "POSIX", 0 }, { "C.UTF-8", 0 }, { "C.utf8", 0 }, { "", 0 }, { ".UTF-8", 0 },
        { "../../etc/passwd", 0 }, { "en US", 0 }, { "qq_QQ", 0 },
    };

    for (const auto& [name, lcid] : cases)
        EXPECT_EQ (LinuxLocaleServices::lcidForLocaleName (name), lcid) << name;

    EXPECT_EQ (LinuxLocaleServices::lcidForLocaleName (std::string (4000, 'e')), 0u);
}

TEST (LocaleNameTest, UserLocaleComesFromLcAllThenLcMessagesThenLang)
{
    // A variable that is set but empty counts as unset and the next one is tried. LC_CTYPE alone
    // gives no user locale.
    const std::pair<Environment, const char*> cases[] = {
        { { { "LC_ALL", "fr_FR.UTF-8" }, { "LC_MESSAGES", "de_DE" }, { "LANG", "ja_JP" } }, "fr_FR.UTF-8" },
        { { { "LC_ALL", "" }, { "LC_MESSAGES", "de_DE" }, { "LANG", "ja_JP" } }, "de_DE" },
        { { { "LC_MESSAGES", "" }, { "LANG", "ja_JP" } }, "ja_JP" },
        { { { "LC_CTYPE", "ko_KR" } }, "" },
        { {}, "" },
    };

    for (const auto& [environment, expected] : cases)
        EXPECT_EQ (LinuxLocaleServices::userLocaleName (lookupIn (environment)), expected) << expected;

    EXPECT_EQ (LinuxLocaleServices::userLocaleName (nullptr), "");

    // The user's language comes from the environment alone, so a missing locale folder does not
    // matter here.
    EXPECT_EQ (LinuxLocaleServices ("/nonexistent", lookupIn ({ { "LANG", "pt_BR.UTF-8" } })).getUserDefaultLangId(), 0x0416);
    EXPECT_EQ (LinuxLocaleServices ("/nonexistent", lookupIn ({ { "LANG", "C.UTF-8" } })).getUserDefaultLangId(), 0);
}

//==============================================================================
TEST_F (LocaleFolderTest, ListsArchiveLocalesAndFoldersWithCharacterData)
{
    // The empty name puts an unused slot between used ones, which the reader has to step over to
    // reach the rest.
    writeArchive (makeArchive ({ "zh_TW.utf8", "", "fr_CA.utf8", "en_US.utf8" }));
    addLocaleFolder ("ja_JP.utf8");
    addLocaleFolder ("de_DE.utf8", "LC_MESSAGES");     // translations only: not a locale

    EXPECT_EQ (installedNames(), (std::vector<std::string> { "en_US.utf8", "fr_CA.utf8", "ja_JP.utf8", "zh_TW.utf8" }));

    std::vector<uint32_t> lcids;
    EXPECT_TRUE (servicesWith ({}).enumerateInstalledLocales ([&] (uint32_t lcid) { lcids.push_back (lcid); }));
    std::sort (lcids.begin(), lcids.end());
    EXPECT_EQ (lcids, (std::vector<uint32_t> { 0x0404, 0x0409, 0x0411, 0x0C0C }));
}

TEST_F (LocaleFolderTest, DamagedArchiveGivesFewerNamesNeverAReadOutsideIt)
{
    // This folder stays intact in all cases, so finding it shows that a bad archive neither fails
    // the listing nor hides locales kept in folders.
    addLocaleFolder ("ko_KR.utf8");

    const auto good = makeArchive ({ "it_IT.utf8", "ru_RU.utf8" });
    const auto wordAt = [] (juce::MemoryBlock& block, size_t word) { return static_cast<uint32_t*> (block.getData()) + word; };

    struct Damage
    {
        const char* what;
        std::function<void (juce::MemoryBlock&)> apply;
        std::vector<std::string> expected;
    };

    // Damage to the header or the table position loses all archive names, damage to one entry only
    // that name. Word 14 + 1 is the name offset of the first slot, so it_IT disappears and ru_RU
    // remains.
    const Damage damages[] = {
        { "wrong magic", [&] (juce::MemoryBlock& a) { *wordAt (a, 0) = 0x12345678; }, { "ko_KR.utf8" } },
        { "cut inside the header", [] (juce::MemoryBlock& a) { a.setSize (12); }, { "ko_KR.utf8" } },
        { "name table beyond the end", [&] (juce::MemoryBlock& a) { *wordAt (a, 2) = 0x7FFFFFF0; }, { "ko_KR.utf8" } },
        { "huge slot count", [&] (juce::MemoryBlock& a) { *wordAt (a, 4) = 0xFFFFFFFF; }, { "ko_KR.utf8" } },
        { "first name offset beyond the end", [&] (juce::MemoryBlock& a) { *wordAt (a, 14 + 1) = 0x7FFFFFF0; },
          { "ko_KR.utf8", "ru_RU.utf8" } },
        { "last name without its terminator", [] (juce::MemoryBlock& a) { a.setSize (a.getSize() - 1); },
          { "it_IT.utf8", "ko_KR.utf8" } },
    };

    for (const auto& damage : damages)
    {
        // Each case damages a fresh copy, so that changes do not add up.
        auto archive = good;
        damage.apply (archive);
        writeArchive (archive);
        EXPECT_EQ (installedNames(), damage.expected) << damage.what;
    }
}

TEST_F (LocaleFolderTest, UnreadableFolderFailsTheEnumeration)
{
    const LinuxLocaleServices missing ((folder.getFullPathName() + "/absent").toStdString(), lookupIn ({}));
    int calls = 0;

    EXPECT_FALSE (missing.enumerateInstalledLocales ([&] (uint32_t) { ++calls; }));
    EXPECT_EQ (calls, 0);
}

//==============================================================================
TEST_F (LocaleFolderTest, StartLanguageFromLinuxLocaleNames)
{
    struct Case
    {
        std::vector<std::string> archiveNames;
        Environment environment;
        int expectedLanguage;
    };

    // The user's language counts only if a locale of that language is installed, but the region
    // may differ: pt_BR is satisfied by pt_PT. For Chinese the user's region picks the script, so
    // zh_CN gives Simplified even with only zh_TW installed. Anything else ends in English.
    const Case cases[] = {
        { { "en_US.utf8", "zh_TW.utf8" }, { { "LANG", "zh_SG.UTF-8" } }, langChineseTraditional },
        { { "zh_CN.utf8" }, { { "LANG", "zh_HK.UTF-8" } }, langChineseTraditional },
        { { "zh_TW.utf8" }, { { "LANG", "zh_CN.UTF-8" } }, langChineseSimplified },
        { { "en_US.utf8" }, { { "LANG", "zh_SG.UTF-8" } }, langEnglish },
        { { "pt_PT.utf8" }, { { "LANG", "pt_BR.UTF-8" } }, langPortuguese },
        { { "fr_FR.utf8" }, { { "LANG", "fr_CA.UTF-8" } }, langFrench },
        { { "fr_FR.utf8" }, { { "LC_ALL", "C" }, { "LANG", "fr_FR.UTF-8" } }, langEnglish },
        { { "de_DE.utf8", "ja_JP.utf8" }, { { "LC_MESSAGES", "ja_JP.UTF-8" }, { "LANG", "de_DE.UTF-8" } }, langJapanese },
        { { "sv_SE.utf8" }, { { "LANG", "sv_SE.UTF-8" } }, langEnglish },
        { {}, { { "LANG", "ru_RU.UTF-8" } }, langEnglish },
    };

    for (const auto& c : cases)
    {
        writeArchive (makeArchive (c.archiveNames));
        // The previous case's loader must go first, since the language checked below has to come
        // from a loader built with this case's services.
        TxtLoader::deleteInstance();
        TxtLoader::createInstance (servicesWith (c.environment));

        EXPECT_EQ (TxtLoader::getInstance()->getCurrentLanguage(), c.expectedLanguage)
            << (c.archiveNames.empty() ? "" : c.archiveNames.front());
    }
}

#endif
