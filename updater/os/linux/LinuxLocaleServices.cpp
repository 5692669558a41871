/*
 * Finds the user's language from the environment and maps it to a Windows language id.
 * userLocaleName() picks the locale name, and langIdForLocaleName() cuts it down to language and
 * territory, splits it and looks the language up in the tables below. Chinese takes a path of its
 * own, because there the territory or script matters; for the other languages only the first part
 * counts. Malformed and unlisted names both end as 0.
 */
#include "LinuxLocaleServices.h"

#include <cstdlib>
#include <utility>
#include <vector>

namespace
{
// Longer names are not locale names.
constexpr size_t MAX_LOCALE_NAME_LENGTH = 127;

// Combined with a primary id by OR: French, 0x0C, becomes 0x040C.
constexpr uint16_t SUBLANG_DEFAULT_BITS = 0x0400;
constexpr uint16_t LANGID_CHINESE = 0x0004;
constexpr uint16_t LANGID_CHINESE_TRADITIONAL = 0x7C04;
constexpr uint16_t LANGID_CHINESE_SIMPLIFIED = 0x0004;

struct PrimaryLanguage
{
    const char* code;
    uint16_t primaryId;
};

// The languages that have a table, by their ISO 639-1 codes.
constexpr PrimaryLanguage PRIMARY_LANGUAGES[] = {
    { "en", 0x09 },
    { "fr", 0x0C },
    { "de", 0x07 },
    { "es", 0x0A },
    { "it", 0x10 },
    { "nl", 0x13 },
    { "ru", 0x19 },
    { "pt", 0x16 },
    { "ko", 0x12 },
    { "ja", 0x11 },
};

struct ChineseTerritory
{
    const char* territory;
    uint16_t langId;
};

constexpr ChineseTerritory CHINESE_TERRITORIES[] = {
    { "CN", 0x0804 },
    { "TW", 0x0404 },
    { "HK", 0x0C04 },
    { "SG", 0x1004 },
    { "MO", 0x1404 },
};

bool isLocaleNameCharacter (char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Changes ASCII letters only, so the result does not depend on the C library's current locale.
std::string lowerCase (std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char> (c - 'A' + 'a');

    return text;
}

// Always returns at least one part, so callers may use front(). Adjacent underscores give an empty
// part: "zh__TW" becomes "zh", "" and "TW".
std::vector<std::string> splitAtUnderscores (const std::string& name)
{
    std::vector<std::string> parts;
    size_t start = 0;

    for (size_t end; (end = name.find ('_', start)) != std::string::npos; start = end + 1)
        parts.push_back (name.substr (start, end - start));

    parts.push_back (name.substr (start));
    return parts;
}

// zh[_Script][_TERRITORY]: a known territory decides, else the script; plain
// Chinese is neither table's.
uint16_t chineseLangId (const std::vector<std::string>& parts)
{
    for (size_t i = 1; i < parts.size(); ++i)
        for (const auto& known : CHINESE_TERRITORIES)
            if (lowerCase (parts[i]) == lowerCase (known.territory))
                return known.langId;

    // Reached only when no part named a known territory, so "zh_Hant_CN" has already returned
    // 0x0804, while "zh_Hant" or "zh_Hant_US" is decided here.
    for (size_t i = 1; i < parts.size(); ++i)
    {
        if (lowerCase (parts[i]) == "hant")
            return LANGID_CHINESE_TRADITIONAL;

        if (lowerCase (parts[i]) == "hans")
            return LANGID_CHINESE_SIMPLIFIED;
    }

    return LANGID_CHINESE;
}
} // namespace

//==============================================================================
LinuxLocaleServices::LinuxLocaleServices (EnvironmentLookup lookup)
    : environment (std::move (lookup))
{
}

bool LinuxLocaleServices::enumerateInstalledLocales (const std::function<void (uint32_t lcid)>&) const
{
    return false;
}

uint16_t LinuxLocaleServices::getUserDefaultLangId() const
{
    return langIdForLocaleName (userLocaleName (environment));
}

//==============================================================================
uint16_t LinuxLocaleServices::langIdForLocaleName (const std::string& localeName)
{
    // language[_territory][.codeset][@modifier]: the code set and the modifier
    // do not change the language.
    auto name = localeName.substr (0, localeName.find_first_of (".@"));

    // Accepts the hyphenated spelling as well, so "zh-TW" and "zh_TW" split alike.
    for (auto& c : name)
        if (c == '-')
            c = '_';

    // The length is measured after the code set and modifier are cut off; a name such as ".UTF-8"
    // is empty by now.
    if (name.empty() || name.size() > MAX_LOCALE_NAME_LENGTH)
        return 0;

    for (const auto c : name)
        if (! isLocaleNameCharacter (c))
            return 0;

    const auto parts = splitAtUnderscores (name);
    const auto language = lowerCase (parts.front());

    if (language == "zh")
        return chineseLangId (parts);

    // The territory plays no part here: "pt_BR" and "pt_PT" both give 0x0400 | 0x16 = 0x0416. "C"
    // and "POSIX" pass the character check but match no entry.
    for (const auto& known : PRIMARY_LANGUAGES)
        if (language == known.code)
            return static_cast<uint16_t> (SUBLANG_DEFAULT_BITS | known.primaryId);

    return 0;
}

std::string LinuxLocaleServices::userLocaleName (const EnvironmentLookup& lookup)
{
    // An empty std::function would throw when called.
    if (! lookup)
        return {};

    for (const auto* variable : { "LC_ALL", "LC_MESSAGES", "LANG" })
        if (const auto* value = lookup (variable); value != nullptr && value[0] != 0)
            return value;

    return {};
}

//==============================================================================
const LocaleServices& systemLocaleServices()
{
    // Built on the first call and shared by later ones. The environment is read anew at each
    // query, not stored here.
    static const LinuxLocaleServices services ([] (const char* name) { return std::getenv (name); });
    return services;
}
