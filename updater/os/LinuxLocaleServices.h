#pragma once

#include "LocaleServices.h"

#include <functional>
#include <string>
#include <vector>

// Locales on Linux: the installed ones are those of the C library's locale
// archive and of the locale folders that hold compiled data (what `locale -a`
// lists); the user's language is the first set variable of LC_ALL, LC_MESSAGES
// and LANG. Names such as "zh_TW.UTF-8" become the Windows ids they stand for.
class LinuxLocaleServices final : public LocaleServices
{
public:
    // Returns the value of an environment variable, or nullptr when unset.
    using EnvironmentLookup = std::function<const char* (const char* name)>;

    LinuxLocaleServices (std::string localeFolder, EnvironmentLookup environment);

    bool enumerateInstalledLocales (const std::function<void (uint32_t lcid)>& onLocale) const override;
    uint16_t getUserDefaultLangId() const override;

    //==============================================================================
    // The Windows LCID of a POSIX locale name ("pt_BR.UTF-8", "fr_CA",
    // "zh_SG.gb2312@mod"); 0 for "C", "POSIX" and names with no Windows id.
    static uint32_t lcidForLocaleName (const std::string& localeName);

    // The locale that governs messages: LC_ALL, else LC_MESSAGES, else LANG
    // (empty values count as unset); empty when none is set.
    static std::string userLocaleName (const EnvironmentLookup& environment);

    // Appends the names of the locales installed under localeFolder. Returns
    // false when neither the archive nor the folder could be read.
    static bool readInstalledLocaleNames (const std::string& localeFolder, std::vector<std::string>& names);

private:
    const std::string localeFolder;
    const EnvironmentLookup environment;
};
