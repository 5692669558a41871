#pragma once

#include <cstdint>
#include <functional>

// The operating system's view of the user's language, as Windows language
// ids: a LANGID is 16 bits (low byte = primary language, e.g. 0x09 English),
// an LCID carries a LANGID in its low 16 bits.
class LocaleServices
{
public:
    virtual ~LocaleServices() = default;

    // Whether a language is offered only where a locale of it is installed
    // (Windows). Elsewhere every language that has a table is offered: the
    // program carries its texts and renders every script itself, so whether a
    // C-library locale happens to be compiled says nothing about the user.
    virtual bool offersInstalledLanguagesOnly() const = 0;

    // Calls onLocale once for each locale installed on the system. Returns false
    // when the list could not be read at all (onLocale may not have been called).
    // Asked only where offersInstalledLanguagesOnly().
    virtual bool enumerateInstalledLocales (const std::function<void (uint32_t lcid)>& onLocale) const = 0;

    // The user's default language; 0 when it is unknown or has no Windows id.
    virtual uint16_t getUserDefaultLangId() const = 0;
};

// The services of the system the program runs on; lives as long as the program.
const LocaleServices& systemLocaleServices();
