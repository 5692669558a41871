#pragma once

#include "os/LocaleServices.h"

#include <functional>
#include <string>

// Locales on Linux: every language that has a table is offered, whatever
// locales the C library has compiled; the user's language is the first set
// variable of LC_ALL, LC_MESSAGES and LANG. Names such as "zh_TW.UTF-8" become
// the Windows ids they stand for.
class LinuxLocaleServices final : public LocaleServices
{
public:
    // Returns the value of an environment variable, or nullptr when unset.
    using EnvironmentLookup = std::function<const char*(const char* name)>;

    explicit LinuxLocaleServices (EnvironmentLookup environment);

    bool offersInstalledLanguagesOnly() const override { return false; }

    // There is no list of installed locales to ask for; never called.
    bool enumerateInstalledLocales (const std::function<void (uint32_t lcid)>& onLocale) const override;

    uint16_t getUserDefaultLangId() const override;

    //==============================================================================
    // The Windows language id of a POSIX locale name ("pt_BR.UTF-8", "fr_CA",
    // "zh_SG.gb2312@mod") as far as the language choice reads it: a language
    // that has a table gives its primary language with the default sublanguage,
    // Chinese its exact id, since the territory or script picks one of the two
    // Chinese tables. 0 for "C", "POSIX" and every other language.
    static uint16_t langIdForLocaleName (const std::string& localeName);

    // The locale that governs messages: LC_ALL, else LC_MESSAGES, else LANG
    // (empty values count as unset); empty when none is set.
    static std::string userLocaleName (const EnvironmentLookup& environment);

private:
    const EnvironmentLookup environment;
};
