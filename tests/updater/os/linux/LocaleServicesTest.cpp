/*
 * Checks how POSIX locale settings become a Windows language id and then the language TxtLoader
 * starts in. Each test builds its environment as a map, which lookupIn turns into the lookup
 * LinuxLocaleServices reads, so the real process environment plays no part. The first tests check
 * the name-to-id mapping and the order of variables on their own; the later ones pass the same
 * services to TxtLoader::createInstance and look at the outcome. TxtLoader is one shared instance,
 * so it has to be deleted before it is created for another environment.
 */
#include "os/linux/LinuxLocaleServices.h"
#include "ui/TxtLoader.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>

namespace
{
using Environment = std::map<std::string, std::string>;

// An absent variable gives nullptr and one set to nothing gives an empty string, so the cases can
// tell the two apart.
LinuxLocaleServices::EnvironmentLookup lookupIn (const Environment& environment)
{
    // The map is captured by copy because callers pass temporaries. The returned pointer leads
    // into that copy and is good only while the lookup lives.
    return [environment] (const char* name) -> const char* {
        const auto found = environment.find (name);
        return found == environment.end() ? nullptr : found->second.c_str();
    };
}
} // namespace

//==============================================================================
TEST (LocaleNameTest, PosixNamesBecomeTheWindowsIdsTheLanguageChoiceReads)
{
    // Only Chinese keeps its region in the id: zh_HK gives 0x0C04, but nl_BE gives 0x0413, the
    // same id as for the Netherlands, and pt_PT shares 0x0416 with pt_BR. A Chinese region without
    // an id of its own, such as zh_MY, falls to the neutral 0x0004. Zero means no language was
    // recognised.
    const std::pair<const char*, uint16_t> cases[] = {
        { "zh_TW.UTF-8", 0x0404 },
        { "zh_HK.UTF-8", 0x0C04 },
        { "zh_SG.UTF-8", 0x1004 },
        { "zh_SG.gbk", 0x1004 },
        { "zh_CN.GB18030", 0x0804 },
        { "zh_MO", 0x1404 },
        { "zh-tw", 0x0404 },
        { "zh_Hant", 0x7C04 },
        { "zh_Hant_TW", 0x0404 },
        { "zh_Hans", 0x0004 },
        { "zh", 0x0004 },
        { "zh_MY.UTF-8", 0x0004 },
        { "pt_BR.UTF-8", 0x0416 },
        { "pt_PT.utf8", 0x0416 },
        { "fr_CA.UTF-8", 0x040C },
        { "fr_FR@euro", 0x040C },
        { "en_GB.UTF-8", 0x0409 },
        { "en_US", 0x0409 },
        { "en-US", 0x0409 },
        { "EN_us", 0x0409 },
        { "de_DE.ISO-8859-15@euro", 0x0407 },
        { "es_ES.UTF-8", 0x040A },
        { "it_IT", 0x0410 },
        { "nl_BE.UTF-8", 0x0413 },
        { "ru_RU.KOI8-R", 0x0419 },
        { "ko_KR.EUC-KR", 0x0412 },
        { "ja_JP.eucJP", 0x0411 },
        { "ja", 0x0411 },
        { "sv_SE.UTF-8", 0 },
        { "eng_US", 0 },
        { "english", 0 },
        { "C", 0 },
        { "POSIX", 0 },
        { "C.UTF-8", 0 },
        { "C.utf8", 0 },
        { "", 0 },
        { ".UTF-8", 0 },
        { "_", 0 },
        { "../../etc/passwd", 0 },
        { "en US", 0 },
        { "qq_QQ", 0 },
    };

    for (const auto& [name, langId] : cases)
        EXPECT_EQ (LinuxLocaleServices::langIdForLocaleName (name), langId) << name;

    EXPECT_EQ (LinuxLocaleServices::langIdForLocaleName (std::string (4000, 'e')), 0u);
    // A known language does not rescue an overlong name: en_GB gives 0x0409, this gives 0.
    EXPECT_EQ (LinuxLocaleServices::langIdForLocaleName ("en_" + std::string (4000, 'e')), 0u);
}

TEST (LocaleNameTest, UserLocaleComesFromLcAllThenLcMessagesThenLang)
{
    // A variable set to nothing counts as unset, so the next one is asked; LC_CTYPE is not
    // consulted at all.
    const std::pair<Environment, const char*> cases[] = {
        { { { "LC_ALL", "fr_FR.UTF-8" }, { "LC_MESSAGES", "de_DE" }, { "LANG", "ja_JP" } }, "fr_FR.UTF-8" },
        { { { "LC_ALL", "" }, { "LC_MESSAGES", "de_DE" }, { "LANG", "ja_JP" } }, "de_DE" },
        { { { "LC_MESSAGES", "" }, { "LANG", "ja_JP" } }, "ja_JP" },
        { { { "LC_CTYPE", "ko_KR" } }, "" },
        { {}, "" },
    };

    for (const auto& [environment, expected] : cases)
        EXPECT_EQ (LinuxLocaleServices::userLocaleName (lookupIn (environment)), expected) << expected;

    // A missing lookup function yields an empty name rather than a call through it.
    EXPECT_EQ (LinuxLocaleServices::userLocaleName (nullptr), "");

    EXPECT_EQ (LinuxLocaleServices (lookupIn ({ { "LANG", "pt_BR.UTF-8" } })).getUserDefaultLangId(), 0x0416);
    EXPECT_EQ (LinuxLocaleServices (lookupIn ({ { "LANG", "C.UTF-8" } })).getUserDefaultLangId(), 0);
}

//==============================================================================
class LinuxLanguageChoiceTest : public ::testing::Test
{
protected:
    // Deleting on both sides keeps an instance from leaking in from, or out to, other tests.
    void SetUp() override { TxtLoader::deleteInstance(); }
    void TearDown() override { TxtLoader::deleteInstance(); }
};

// The language list does not depend on the locales the C library has compiled:
// with nothing but an environment, every table is offered.
TEST_F (LinuxLanguageChoiceTest, EveryLanguageWithATableIsOffered)
{
    for (const auto* lang : { "C.UTF-8", "ja_JP.UTF-8" })
    {
        TxtLoader::deleteInstance();
        // The services object is a temporary that ends with this statement, so the loader must not
        // hold on to a reference to it.
        TxtLoader::createInstance (LinuxLocaleServices (lookupIn ({ { "LANG", lang } })));

        for (int language = 0; language < numLanguages; ++language)
            EXPECT_TRUE (TxtLoader::getInstance()->isLanguageAvailable (language)) << lang << ", language " << language;
    }
}

TEST_F (LinuxLanguageChoiceTest, StartLanguageFollowsLcAllThenLcMessagesThenLang)
{
    // LC_ALL set to C is an answer in itself: the start language is English although LANG names
    // French. zh_SG maps to 0x1004 and starts in Traditional Chinese, while zh_MY maps to the
    // neutral 0x0004 and starts in English.
    const std::pair<Environment, int> cases[] = {
        { { { "LC_ALL", "fr_FR.UTF-8" }, { "LC_MESSAGES", "de_DE.UTF-8" }, { "LANG", "ja_JP.UTF-8" } }, langFrench },
        { { { "LC_ALL", "" }, { "LC_MESSAGES", "ko_KR.UTF-8" }, { "LANG", "ru_RU.UTF-8" } }, langKorean },
        { { { "LC_MESSAGES", "" }, { "LANG", "nl_BE.UTF-8" } }, langDutch },
        { { { "LC_CTYPE", "it_IT.UTF-8" } }, langEnglish },
        { { { "LC_ALL", "C" }, { "LANG", "fr_FR.UTF-8" } }, langEnglish },
        { { { "LANG", "zh_SG.UTF-8" } }, langChineseTraditional },
        { { { "LANG", "zh_HK.UTF-8" } }, langChineseTraditional },
        { { { "LANG", "zh_CN.UTF-8" } }, langChineseSimplified },
        { { { "LANG", "zh_MY.UTF-8" } }, langEnglish },
        { { { "LANG", "pt_BR.UTF-8" } }, langPortuguese },
        { { { "LANG", "es_MX.UTF-8" } }, langSpanish },
        { { { "LANG", "de_AT.UTF-8" } }, langGerman },
        { { { "LANG", "it_CH.UTF-8" } }, langItalian },
        { { { "LANG", "sv_SE.UTF-8" } }, langEnglish },
        { {}, langEnglish },
    };

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        TxtLoader::deleteInstance();
        TxtLoader::createInstance (LinuxLocaleServices (lookupIn (cases[i].first)));
        EXPECT_EQ (TxtLoader::getInstance()->getCurrentLanguage(), cases[i].second) << "case " << i;
    }
}
