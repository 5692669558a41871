/*
 * Keeps the user interface texts of one language in memory and picks that language from the
 * system's locales. Creating the instance first reads typeface and language names from the
 * language list, then detection fills the availability flags and returns a start index, and
 * setLanguage parses that language's table into the text slots. One language index addresses the
 * tables, the ids, the names and the flags alike, so their orders must agree. Creation and
 * deletion go through one static pointer without a lock.
 */
#include "TxtLoader.h"

#include "TextTable.h"
#include "os/LocaleServices.h"

#include <EmbeddedData.h>

namespace
{
struct EmbeddedTable
{
    const char* data;
    int length;
};

// Built on each call rather than as a static array: the generated data
// pointers live in other translation units, so a static copy of them could be
// taken before they are set.
EmbeddedTable languageTable (int language)
{
    // The rows stand in the same order as languageIds: row 2 is German, and languageIds[2] is
    // 0x0407. A new language needs its row at the same position in both.
    const EmbeddedTable tables[numLanguages] = {
        { EmbeddedData::English_txt, EmbeddedData::English_txtSize },
        { EmbeddedData::French_txt, EmbeddedData::French_txtSize },
        { EmbeddedData::German_txt, EmbeddedData::German_txtSize },
        { EmbeddedData::Spanish_txt, EmbeddedData::Spanish_txtSize },
        { EmbeddedData::Italian_txt, EmbeddedData::Italian_txtSize },
        { EmbeddedData::Dutch_txt, EmbeddedData::Dutch_txtSize },
        { EmbeddedData::Russian_txt, EmbeddedData::Russian_txtSize },
        { EmbeddedData::Portuguese_txt, EmbeddedData::Portuguese_txtSize },
        { EmbeddedData::ChineseSimplified_txt, EmbeddedData::ChineseSimplified_txtSize },
        { EmbeddedData::ChineseTraditional_txt, EmbeddedData::ChineseTraditional_txtSize },
        { EmbeddedData::Korean_txt, EmbeddedData::Korean_txtSize },
        { EmbeddedData::Japanese_txt, EmbeddedData::Japanese_txtSize },
    };

    // There is no range check here; setLanguage rejects bad indices before it calls.
    return tables[language];
}

EmbeddedTable languageListTable()
{
    return { EmbeddedData::LanguageList_txt, EmbeddedData::LanguageList_txtSize };
}

bool isLanguageIndex (int language) noexcept
{
    // The cast turns a negative index into a huge number, so -1 becomes 4294967295 and one
    // comparison rejects both ends.
    return static_cast<unsigned> (language) < static_cast<unsigned> (numLanguages);
}

constexpr uint16_t LOW_BYTE_MASK = 0x00FF;
constexpr uint16_t PRIMARY_CHINESE = 0x0004;

// Chinese is the one language whose table depends on the region, so the whole
// id decides there.
int chineseLanguageFor (uint16_t langId) noexcept
{
    switch (langId)
    {
        case 0x0804: // People's Republic of China
            return langChineseSimplified;

        case 0x0404: // Taiwan
        case 0x0C04: // Hong Kong
        case 0x1404: // Macao
        case 0x1004: // Singapore
        case 0x7C04: // Traditional, no region
            return langChineseTraditional;

        // Any other Chinese id, such as 0x0004, gives -1, which detectSystemLanguage turns into
        // English.
        default:
            return -1;
    }
}
} // namespace

//==============================================================================
const uint16_t TxtLoader::languageIds[numLanguages] = {
    0x0409,
    0x040C,
    0x0407,
    0x040A,
    0x0410,
    0x0413,
    0x0419,
    0x0816,
    0x0804,
    0x0404,
    0x0412,
    0x0411,
};

TxtLoader* TxtLoader::instance = nullptr;

void TxtLoader::createInstance()
{
    if (instance == nullptr)
        createInstance (systemLocaleServices());
}

void TxtLoader::createInstance (const LocaleServices& locales)
{
    if (instance != nullptr)
        return;

    // The pointer is set before the detection runs, so that anything reached
    // from it already finds the instance.
    instance = new TxtLoader();
    // The current language is still -1 here, so even index 0 passes setLanguage's check for an
    // unchanged language and gets loaded.
    instance->setLanguage (instance->detectSystemLanguage (locales));
}

TxtLoader* TxtLoader::getInstance()
{
    if (instance == nullptr)
        createInstance();

    return instance;
}

void TxtLoader::deleteInstance()
{
    auto* const doomed = instance;
    // Cleared before the delete, so that nothing running during destruction can fetch the dying
    // object through the pointer.
    instance = nullptr;
    delete doomed;
}

TxtLoader::TxtLoader()
{
    const auto list = languageListTable();
    // Both passes read the same list, each taking one section; a language without an entry keeps
    // an empty name.
    parseTable (list.data, static_cast<size_t> (list.length), TableSection::fontWin, fontNames, numLanguages);
    parseTable (list.data, static_cast<size_t> (list.length), TableSection::lang, languageNames, numLanguages);
}

TxtLoader::~TxtLoader() = default;

//==============================================================================
const juce::String& TxtLoader::getText (int slot) const noexcept
{
    return static_cast<unsigned> (slot) < static_cast<unsigned> (numTexts) ? texts[slot] : emptyText;
}

const juce::String& TxtLoader::getFontName (int language) const noexcept
{
    return isLanguageIndex (language) ? fontNames[language] : emptyText;
}

const juce::String& TxtLoader::getLanguageName (int language) const noexcept
{
    return isLanguageIndex (language) ? languageNames[language] : emptyText;
}

const juce::String& TxtLoader::getCurrentFontName() const noexcept
{
    return getFontName (currentLanguage);
}

bool TxtLoader::isLanguageAvailable (int language) const noexcept
{
    return isLanguageIndex (language) && available[language];
}

void TxtLoader::setLanguage (int language)
{
    if (! isLanguageIndex (language) || language == currentLanguage)
        return;

    currentLanguage = language;
    const auto table = languageTable (language);
    // An entry's position in the section decides its slot: the first goes to texts[0], the second
    // to texts[1]. The tables must therefore keep the slot order.
    parseTable (table.data, static_cast<size_t> (table.length), TableSection::str, texts, numTexts);
}

//==============================================================================
int TxtLoader::detectSystemLanguage (const LocaleServices& locales)
{
    const bool offerEveryTable = ! locales.offersInstalledLanguagesOnly();

    // Every flag is written anew, so a repeated detection keeps nothing from an earlier one.
    for (int language = 0; language < numLanguages; ++language)
        available[language] = offerEveryTable || language == langEnglish;

    if (! offerEveryTable)
    {
        // Only the primary-language byte counts: any installed locale of a language
        // offers its table, and any Chinese locale offers both Chinese tables.
        const bool enumerated = locales.enumerateInstalledLocales ([this] (uint32_t lcid) {
            // Index 0 is left out because English is already offered. An Austrian German locale,
            // 0x0C07, has the low byte 0x07 and so matches 0x0407.
            for (int language = 1; language < numLanguages; ++language)
                if ((lcid & LOW_BYTE_MASK) == (languageIds[language] & LOW_BYTE_MASK))
                    available[language] = true;
        });

        // The callback may have set flags before the enumeration failed; they are withdrawn so
        // that a partial list is not offered.
        if (! enumerated)
        {
            for (int language = 1; language < numLanguages; ++language)
                available[language] = false;
        }
    }

    const auto userLangId = locales.getUserDefaultLangId();

    // Chinese must be settled before the general loop: 0x0404 and 0x0804 share the low byte 0x04,
    // so the loop would stop at the Simplified row for both.
    if ((userLangId & LOW_BYTE_MASK) == PRIMARY_CHINESE)
    {
        const auto chinese = chineseLanguageFor (userLangId);
        return chinese >= 0 && available[chinese] ? chinese : langEnglish;
    }

    // The region is ignored here: 0x0416 (Brazil) has the low byte 0x16 and finds the Portuguese
    // row, 0x0816.
    for (int language = 0; language < numLanguages; ++language)
        if ((userLangId & LOW_BYTE_MASK) == (languageIds[language] & LOW_BYTE_MASK))
            return available[language] ? language : langEnglish;

    return langEnglish;
}
