#include "LinuxLocaleServices.h"

#include <unicode/uloc.h>

#include <cstdlib>
#include <utility>

namespace
{
// Longer names are not locale names; ICU's own limit is lower still.
constexpr size_t MAX_ICU_LOCALE_LENGTH = ULOC_FULLNAME_CAPACITY - 1;

bool isLocaleNameCharacter (char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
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
    return static_cast<uint16_t> (lcidForLocaleName (userLocaleName (environment)) & 0xFFFF);
}

//==============================================================================
uint32_t LinuxLocaleServices::lcidForLocaleName (const std::string& localeName)
{
    // language[_territory][.codeset][@modifier]: the code set and the modifier
    // do not change the language.
    auto name = localeName.substr (0, localeName.find_first_of (".@"));

    for (auto& c : name)
        if (c == '-')
            c = '_';

    if (name.empty() || name.size() > MAX_ICU_LOCALE_LENGTH || name == "C" || name == "POSIX")
        return 0;

    for (const auto c : name)
        if (! isLocaleNameCharacter (c))
            return 0;

    return uloc_getLCID (name.c_str());
}

std::string LinuxLocaleServices::userLocaleName (const EnvironmentLookup& lookup)
{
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
    static const LinuxLocaleServices services ([] (const char* name) { return std::getenv (name); });
    return services;
}
