/*
 * Checks how TxtLoader picks a start language, which languages it offers, and what texts, fonts
 * and names it returns. A fake LocaleServices supplies the installed locales and the user
 * language, so the results do not depend on the machine, apart from one check that uses the real
 * system. TxtLoader is a singleton, so the fixture deletes it around each test and createWith
 * rebuilds it for each set of locales. The last test skips the loader and checks the raw bytes of
 * the embedded tables.
 */
#include "GuiTestSupport.h"
#include "os/LocaleServices.h"
#include "ui/TxtLoader.h"

#include <EmbeddedData.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace
{
using guitest::utf8;

// Plays the operating system for the loader. Its answers are fixed at construction, and the
// enumeration flag lets a test simulate a system call that reports failure.
class FakeLocaleServices final : public LocaleServices
{
public:
    FakeLocaleServices (std::vector<uint32_t> installed, uint16_t userLangId, bool enumerationWorks = true)
        : installedLcids (std::move (installed)), userLanguage (userLangId), enumerates (enumerationWorks)
    {
    }

    // The Windows rule: a language is offered where a locale of it is installed.
    bool offersInstalledLanguagesOnly() const override { return true; }

    bool enumerateInstalledLocales (const std::function<void (uint32_t lcid)>& onLocale) const override
    {
        // The locales are passed on even when the result will be false, which imitates an
        // enumeration that breaks off after some callbacks. The loader must then discard what it
        // has already been told.
        for (const auto lcid : installedLcids)
            onLocale (lcid);

        return enumerates;
    }

    uint16_t getUserDefaultLangId() const override { return userLanguage; }

private:
    std::vector<uint32_t> installedLcids;
    uint16_t userLanguage;
    bool enumerates;
};

// The instance outlives a single test, so it is deleted before and after each one. Otherwise a
// language chosen in one test would carry over into the next.
class TxtLoaderTest : public ::testing::Test
{
protected:
    void SetUp() override { TxtLoader::deleteInstance(); }
    void TearDown() override { TxtLoader::deleteInstance(); }

    static TxtLoader& createWith (std::vector<uint32_t> installed, uint16_t userLangId, bool enumerationWorks = true)
    {
        // createInstance keeps an existing instance, so without this deletion the new locales
        // would be ignored and a second call within one test would return the old loader.
        TxtLoader::deleteInstance();
        // The fake is a temporary that ends with this statement, so whatever the loader needs from
        // it has to be taken over during the call.
        TxtLoader::createInstance (FakeLocaleServices (std::move (installed), userLangId, enumerationWorks));
        return *TxtLoader::getInstance();
    }

    static TxtLoader& createEverythingInstalled()
    {
        // Eleven locales are enough for twelve languages, because the single Chinese one, 0x0804,
        // offers both the simplified and the traditional table.
        return createWith ({ 0x0409, 0x040C, 0x0407, 0x0C0A, 0x0410, 0x0413, 0x0419, 0x0816, 0x0804, 0x0412, 0x0411 }, 0x0409);
    }
};

// Printf conversions of a text, in order ("%s", "%d", "%02d", "% s" ...).
juce::StringArray conversionsOf (const juce::String& text)
{
    juce::StringArray conversions;

    for (int i = text.indexOfChar ('%'); i >= 0; i = text.indexOfChar (i + 1, '%'))
    {
        int end = i + 1;

        // Flags, width and precision are not letters, so the scan runs on to the conversion
        // letter: "Ver. %d.%02d" gives "%d" and "%02d", and "seu% s." gives "% s". A literal "%%"
        // is not treated specially.
        while (end < text.length() && ! juce::CharacterFunctions::isLetter (text[end]))
            ++end;

        conversions.add (text.substring (i, end + 1));
        // Going on from the conversion letter keeps a conversion from being scanned twice.
        i = end;
    }

    return conversions;
}
} // namespace

//==============================================================================
struct LanguageChoiceCase
{
    // Not only a label for failures: the test below also looks for the word "fails" in it to
    // decide whether the enumeration succeeds.
    const char* what;
    std::vector<uint32_t> installed;
    uint16_t userLangId;
    int expectedLanguage;
};

TEST_F (TxtLoaderTest, StartLanguageFollowsTheUserLanguageWhenItsLocaleIsInstalled)
{
    // The low ten bits of a Windows language id are the primary language, so 0x0C0C (Canada) and
    // 0x040C (France) both give 0x0C and match. All Chinese ids share 0x04, so there the full id
    // picks the table: 0x0804 leads to simplified, 0x0404 to traditional. The installed locale
    // only decides whether Chinese is offered, which is why Taiwan gets traditional with just
    // 0x0804 installed. Ids without a table or an installed locale fall back to English.
    const LanguageChoiceCase cases[] = {
        { "English (UK)", { 0x0409 }, 0x0809, langEnglish },
        { "French (Canada), French installed", { 0x0409, 0x040C }, 0x0C0C, langFrench },
        { "French (Canada), French not installed", { 0x0409 }, 0x0C0C, langEnglish },
        { "Portuguese (Brazil), Portugal's locale installed", { 0x0816 }, 0x0416, langPortuguese },
        { "Portuguese (Portugal), Brazil's locale installed", { 0x0416 }, 0x0816, langPortuguese },
        { "Spanish, modern sort", { 0x040A }, 0x0C0A, langSpanish },
        { "German (Switzerland)", { 0x0807 }, 0x0807, langGerman },
        { "Chinese (Singapore)", { 0x0804 }, 0x1004, langChineseTraditional },
        { "Chinese (Hong Kong)", { 0x0404 }, 0x0C04, langChineseTraditional },
        { "Chinese (Macao)", { 0x0404 }, 0x1404, langChineseTraditional },
        { "Chinese (Traditional)", { 0x0404 }, 0x7C04, langChineseTraditional },
        { "Chinese (Taiwan)", { 0x0804 }, 0x0404, langChineseTraditional },
        { "Chinese (PRC)", { 0x0404 }, 0x0804, langChineseSimplified },
        { "Chinese (Singapore), no Chinese locale", { 0x0409 }, 0x1004, langEnglish },
        { "Chinese, neutral id", { 0x0804 }, 0x7804, langEnglish },
        { "Chinese, bare primary id", { 0x0804 }, 0x0004, langEnglish },
        { "Swedish has no table", { 0x041D }, 0x041D, langEnglish },
        { "Japanese, no Japanese locale", { 0x0409, 0x0412 }, 0x0411, langEnglish },
        { "Japanese installed", { 0x0411 }, 0x0411, langJapanese },
        { "Korean installed", { 0x0412 }, 0x0412, langKorean },
        { "Russian installed", { 0x0419 }, 0x0419, langRussian },
        { "Dutch (Belgium)", { 0x0813 }, 0x0813, langDutch },
        { "Italian (Switzerland)", { 0x0410 }, 0x0810, langItalian },
        { "unknown user language", { 0x040C }, 0x0000, langEnglish },
        { "enumeration fails after a French locale", { 0x040C }, 0x040C, langEnglish },
    };

    for (const auto& c : cases)
    {
        // Rewording a case so that it gains or loses "fails" changes what is tested, not just the
        // message.
        const bool enumerationWorks = std::string (c.what).find ("fails") == std::string::npos;
        auto& loader = createWith (c.installed, c.userLangId, enumerationWorks);

        EXPECT_EQ (loader.getCurrentLanguage(), c.expectedLanguage) << c.what;
        // The start language must also be one that the loader offers, including when it is the
        // English fallback.
        EXPECT_TRUE (loader.isLanguageAvailable (c.expectedLanguage)) << c.what;
    }
}

TEST_F (TxtLoaderTest, OffersLanguagesByInstalledPrimaryLanguage)
{
    {
        // Two English locales add nothing beyond English. The loop starts at 1 because index 0 is
        // English, which is checked on its own below.
        auto& loader = createWith ({ 0x0409, 0x0809 }, 0x0409);

        for (int language = 1; language < numLanguages; ++language)
            EXPECT_FALSE (loader.isLanguageAvailable (language)) << language;

        EXPECT_TRUE (loader.isLanguageAvailable (langEnglish));
    }
    {
        // No English locale at all: English is still offered.
        auto& loader = createWith ({ 0x0C04 }, 0x0C04);

        EXPECT_TRUE (loader.isLanguageAvailable (langEnglish));
        EXPECT_TRUE (loader.isLanguageAvailable (langChineseSimplified)) << "any Chinese locale offers both tables";
        EXPECT_TRUE (loader.isLanguageAvailable (langChineseTraditional));
        EXPECT_FALSE (loader.isLanguageAvailable (langJapanese));
    }
    {
        // French and Japanese are reported before the failure, so this shows that a partial list
        // is not used.
        auto& loader = createWith ({ 0x040C, 0x0411 }, 0x0409, false);

        for (int language = 1; language < numLanguages; ++language)
            EXPECT_FALSE (loader.isLanguageAvailable (language)) << "a failed enumeration offers English alone";
    }
    {
        auto& loader = createEverythingInstalled();

        for (int language = 0; language < numLanguages; ++language)
            EXPECT_TRUE (loader.isLanguageAvailable (language)) << language;
    }
}

//==============================================================================
TEST_F (TxtLoaderTest, SingletonIsCreatedOnceAndRebuiltAfterDeletion)
{
    createWith ({ 0x0411 }, 0x0411);
    auto* const first = TxtLoader::getInstance();

    // The second call asks for French while a Japanese instance exists. Both the address and the
    // language must stay as they were.
    TxtLoader::createInstance (FakeLocaleServices ({ 0x040C }, 0x040C));
    EXPECT_EQ (TxtLoader::getInstance(), first);
    EXPECT_EQ (first->getCurrentLanguage(), langJapanese) << "an existing instance is kept as it is";

    TxtLoader::deleteInstance();
    // Deleting again when there is no instance must do nothing, which SetUp and createWith also
    // rely on.
    TxtLoader::deleteInstance();

    TxtLoader::createInstance (FakeLocaleServices ({ 0x040C }, 0x040C));
    EXPECT_EQ (TxtLoader::getInstance()->getCurrentLanguage(), langFrench);

    // Without an instance, getInstance builds one from the machine's own locales.
    TxtLoader::deleteInstance();
    auto* const fromSystem = TxtLoader::getInstance();
    ASSERT_NE (fromSystem, nullptr);
    // The real locales differ between machines, so only what holds on each of them is checked: the
    // start language is offered, and the model name, which is the same in all tables, can be read.
    EXPECT_TRUE (fromSystem->isLanguageAvailable (fromSystem->getCurrentLanguage()));
    EXPECT_EQ (fromSystem->getText (txtModel1), "KVX-R5");
}

TEST_F (TxtLoaderTest, OutOfRangeIndicesGiveTheEmptyStringAndChangeNothing)
{
    auto& loader = createEverythingInstalled();
    // Korean is neither the start language nor index 0, so a bad index that fell back to English
    // or reset the loader would be noticed.
    loader.setLanguage (langKorean);

    // numLanguages is the first index past the end, and the two extremes catch range checks that
    // do arithmetic on the index before comparing it.
    for (const int bad : { -1, numLanguages, INT_MIN, INT_MAX })
    {
        EXPECT_TRUE (loader.getFontName (bad).isEmpty()) << bad;
        EXPECT_TRUE (loader.getLanguageName (bad).isEmpty()) << bad;
        EXPECT_FALSE (loader.isLanguageAvailable (bad)) << bad;

        loader.setLanguage (bad);
        EXPECT_EQ (loader.getCurrentLanguage(), langKorean) << bad;
    }

    for (const int bad : { -1, numTexts, INT_MIN, INT_MAX })
        EXPECT_TRUE (loader.getText (bad).isEmpty()) << bad;

    // The loaded texts, and not only the language number, must have survived the rejected calls.
    EXPECT_EQ (loader.getText (txtCancel), utf8 (u8"취소"));
}

TEST_F (TxtLoaderTest, SettingTheCurrentLanguageAgainReadsNothing)
{
    auto& loader = createEverythingInstalled();
    loader.setLanguage (langGerman);

    // A fresh read assigns new strings; the same storage shows nothing was read.
    const auto* const titleStorage = loader.getText (txtTitle).getCharPointer().getAddress();
    loader.setLanguage (langGerman);
    EXPECT_EQ (loader.getText (txtTitle).getCharPointer().getAddress(), titleStorage);

    // Moving to another language has to replace both the texts and the current font. Dutch still
    // uses Arial, so the step to Japanese is the one that shows the font changing.
    loader.setLanguage (langDutch);
    EXPECT_EQ (loader.getText (txtTitle), "Updateprogramma");
    EXPECT_EQ (loader.getCurrentFontName(), "Arial");

    loader.setLanguage (langJapanese);
    EXPECT_EQ (loader.getCurrentFontName(), "MS UI Gothic");
}

//==============================================================================
TEST_F (TxtLoaderTest, LanguageListGivesWindowsTypefacesAndOwnNames)
{
    auto& loader = createEverythingInstalled();

    // Both arrays are indexed by language number, so their order must follow the language
    // constants. The first eight share Arial and the last four have East Asian typefaces.
    const char* const fonts[numLanguages] = { "Arial", "Arial", "Arial", "Arial", "Arial", "Arial",
                                              "Arial", "Arial", "SimHei", "SimHei", "BatangChe", "MS UI Gothic" };
    // The u8 literals fit into const char* only up to C++17. From C++20 on they have type char8_t
    // and this array would no longer compile.
    const char* const names[numLanguages] = { "English", u8"Français", "Deutsch", u8"Español", "Italiano", "Nederlands",
                                              u8"Русский", u8"Português", u8"简体中文", u8"繁體中文", u8"한국어", u8"日本語" };

    for (int language = 0; language < numLanguages; ++language)
    {
        EXPECT_EQ (loader.getFontName (language), utf8 (fonts[language])) << language;
        EXPECT_EQ (loader.getLanguageName (language), utf8 (names[language])) << language;
    }

    EXPECT_NE (loader.getFontName (langRussian), "Geneva CY") << "the other platform's typefaces are never read";
}

TEST_F (TxtLoaderTest, EveryTableHoldsTheCommonSlotsAndTheEnglishPlaceholders)
{
    auto& loader = createEverythingInstalled();

    loader.setLanguage (langEnglish);
    // The English texts are the reference for placeholders: a translation with different
    // conversions would not match the arguments the program passes when it formats the text.
    juce::StringArray english[numTexts];

    for (int slot = 0; slot < numTexts; ++slot)
        english[slot] = conversionsOf (loader.getText (slot));

    EXPECT_EQ (loader.getText (txtUpdateFailed), "It was not possible to update the program.");

    for (int language = 0; language < numLanguages; ++language)
    {
        loader.setLanguage (language);

        EXPECT_EQ (loader.getText (txtEmpty), "") << language;
        EXPECT_EQ (loader.getText (txtFamily), "KVX") << language;
        EXPECT_EQ (loader.getText (txtModel1), "KVX-R5") << language;
        EXPECT_EQ (loader.getText (txtModel2), "KVX-M2") << language;
        EXPECT_EQ (loader.getText (txtModel3), "KVX-ZETA") << language;

        // The slots before txtTitle are the common ones checked above, and txtEmpty is meant to be
        // blank, so the check for non-empty texts starts here.
        for (int slot = txtTitle; slot < numTexts; ++slot)
        {
            EXPECT_FALSE (loader.getText (slot).isEmpty()) << language << "/" << slot;

            auto expected = english[slot];

            // These two translations say only that the version was updated and name no version, so
            // no conversions are expected, whatever the English text holds.
            if (slot == txtComplete && (language == langKorean || language == langPortuguese))
                expected.clear();

            // The Portuguese text has the space on the wrong side of the percent sign, "seu% s".
            // That is still one string conversion with a space flag, and the table is expected to
            // keep it.
            if (slot == txtUpdating && language == langPortuguese)
                expected = juce::StringArray ("% s");

            // The arrays are compared in order, so swapped placeholders fail as well as lost ones.
            EXPECT_EQ (conversionsOf (loader.getText (slot)), expected) << language << "/" << slot;
        }
    }
}

TEST_F (TxtLoaderTest, TextsThatAreEasyToGetWrongAreKeptExactly)
{
    struct PinnedText
    {
        int language;
        int slot;
        const char* text;
    };

    const PinnedText pinned[] = {
        { langPortuguese, txtUpdating, u8"Atualizando o firmware do seu% s." },
        { langPortuguese, txtComplete, u8"A versão foi actualizada." },
        { langDutch, txtUpdating, "De firmware van uw %swordt bijgewerkt." },
        { langDutch, txtNotConnected, "Uw %s is niet aangesloten" },
        { langRussian, txtPleaseWait, u8"Пожалуйста, немного подождите завершения процесса обновления. " },
        { langRussian, txtCurrentVersion, u8"Настоящая версия: Версия %d.%02d" },
        { langJapanese, txtCurrentVersion, u8"現在のバージョン\u3000\uFF1A\u3000Ver%d.%02d" },
        { langJapanese, txtUpdateVersion, u8"更新バージョン\u3000\uFF1A\u3000Ver%d.%02d" },
        { langChineseSimplified, txtCurrentVersion, u8"当前版本\uFF1AVer. %d.%02d" },
        { langChineseSimplified, txtPleaseWait, u8"请稍候\uFF0C等待更新过程完成\u3002" },
        { langChineseTraditional, txtCurrentVersion, u8"目前版本\uFF1A %d.%02d版" },
        { langChineseTraditional, txtNotConnected, u8"未連接 %s\u3002" },
        { langItalian, txtUpdateVersion, "Versione aggiornata: %d.%02d" },
        { langKorean, txtComplete, u8"버전 업데이트 되었습니다." },
        { langGerman, txtNotConnected, "Ihr %s ist nicht angeschlossen." },
        { langGerman, txtClose, u8"Schließen" },
        { langFrench, txtNotConnected, u8"Votre %s n'est pas connecté." },
        { langSpanish, txtOk, "Aceptar" },
        { langEnglish, txtCurrentVersion, "Current Version: Ver. %d.%02d" },
    };

    auto& loader = createEverythingInstalled();

    for (const auto& p : pinned)
    {
        loader.setLanguage (p.language);
        EXPECT_EQ (loader.getText (p.slot), utf8 (p.text)) << p.language << "/" << p.slot;
    }
}

//==============================================================================
TEST (TxtLoaderDataTest, EmbeddedTablesHaveTheirByteExactLayout)
{
    struct EmbeddedTable
    {
        const char* name;
        const char* data;
        int length;
        int lineCount;
        const char* secondLine;
    };

    const EmbeddedTable tables[] = {
        { "English", EmbeddedData::English_txt, EmbeddedData::English_txtSize, 28, ":STR" },
        { "French", EmbeddedData::French_txt, EmbeddedData::French_txtSize, 28, ":STR" },
        { "German", EmbeddedData::German_txt, EmbeddedData::German_txtSize, 28, ":STR" },
        { "Spanish", EmbeddedData::Spanish_txt, EmbeddedData::Spanish_txtSize, 28, ":STR" },
        { "Italian", EmbeddedData::Italian_txt, EmbeddedData::Italian_txtSize, 28, ":STR" },
        { "Dutch", EmbeddedData::Dutch_txt, EmbeddedData::Dutch_txtSize, 28, ":STR" },
        { "Russian", EmbeddedData::Russian_txt, EmbeddedData::Russian_txtSize, 28, ":STR" },
        { "Portuguese", EmbeddedData::Portuguese_txt, EmbeddedData::Portuguese_txtSize, 28, ":STR" },
        { "ChineseSimplified", EmbeddedData::ChineseSimplified_txt, EmbeddedData::ChineseSimplified_txtSize, 28, ":STR" },
        { "ChineseTraditional", EmbeddedData::ChineseTraditional_txt, EmbeddedData::ChineseTraditional_txtSize, 28, ":STR" },
        { "Korean", EmbeddedData::Korean_txt, EmbeddedData::Korean_txtSize, 28, ":STR" },
        { "Japanese", EmbeddedData::Japanese_txt, EmbeddedData::Japanese_txtSize, 28, ":STR" },
        { "LanguageList", EmbeddedData::LanguageList_txt, EmbeddedData::LanguageList_txtSize, 47, ":FONT_WIN" },
    };

    for (const auto& table : tables)
    {
        // The length is passed explicitly so that the whole resource is checked, even if it held a
        // 0 byte.
        const std::string bytes (table.data, static_cast<size_t> (table.length));
        std::vector<std::string> lines;

        for (size_t start = 0; start < bytes.size();)
        {
            const auto end = bytes.find ("\r\n", start);
            // This must stop the test and not merely record a failure: npos plus 2 wraps round to
            // 1, so the loop would start over near the beginning and never end.
            ASSERT_NE (end, std::string::npos) << table.name << ": every line ends with CR LF";
            lines.push_back (bytes.substr (start, end - start));
            start = end + 2;
        }

        EXPECT_LT (table.length, 1100) << table.name;
        // The fixed line numbers used below rely on this count, so a table of another length ends
        // the test before lines are indexed.
        ASSERT_EQ ((int) lines.size(), table.lineCount) << table.name;
        // The byte order mark stands alone on the first line, so the first marker begins a line of
        // its own.
        EXPECT_EQ (lines.front(), "\xEF\xBB\xBF") << table.name;
        EXPECT_EQ (lines[1], table.secondLine) << table.name;
        EXPECT_EQ (lines.back(), ":EOF") << table.name;

        // The split has already removed each CR LF pair, so a CR or LF still inside a line must be
        // a single one.
        for (const auto& line : lines)
            EXPECT_EQ (line.find_first_of ("\r\n"), std::string::npos) << table.name << ": no lone CR or LF";

        // The line count tells the two layouts apart: 28 lines for a language's texts, otherwise
        // the language list with its font and name sections.
        if (table.lineCount == 28)
        {
            // Indices count from 0, so lines[3] is the fourth line. A shift here would move each
            // text to another slot.
            EXPECT_EQ (lines[3], "\"\"") << table.name << ": slot 0 on line 4";
            EXPECT_TRUE (lines[2].empty() && lines[4].empty() && lines[26].empty()) << table.name;
        }
        else
        {
            EXPECT_EQ (lines[16], ":FONT_MAC");
            EXPECT_EQ (lines[31], ":LANG");
            EXPECT_EQ (lines[33], "\"English\"");
        }
    }
}
