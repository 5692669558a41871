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

    // Calls onLocale once for each locale installed on the system. Returns false
    // when the list could not be read at all (onLocale may not have been called).
    virtual bool enumerateInstalledLocales (const std::function<void (uint32_t lcid)>& onLocale) const = 0;

    // The user's default language; 0 when it is unknown or has no Windows id.
    virtual uint16_t getUserDefaultLangId() const = 0;
};

// The services of the system the program runs on; lives as long as the program.
const LocaleServices& systemLocaleServices();
