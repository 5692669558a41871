#include "os/LocaleServices.h"

#include <cstdlib>

#include <windows.h>

namespace
{
// EnumSystemLocalesA's callback takes no context, so the receiver of the
// current enumeration is reached through this pointer; enumeration is
// synchronous, on the calling thread.
thread_local const std::function<void (uint32_t)>* currentReceiver = nullptr;

BOOL CALLBACK receiveLocale (LPSTR localeId)
{
    if (localeId == nullptr || currentReceiver == nullptr)
        return FALSE;

    // Eight hexadecimal digits, e.g. "00000409".
    char* end = nullptr;
    const auto lcid = std::strtoul (localeId, &end, 16);

    if (end != localeId && *end == 0)
        (*currentReceiver) (static_cast<uint32_t> (lcid));

    return TRUE;
}

class WindowsLocaleServices final : public LocaleServices
{
public:
    bool offersInstalledLanguagesOnly() const override { return true; }

    bool enumerateInstalledLocales (const std::function<void (uint32_t lcid)>& onLocale) const override
    {
        currentReceiver = &onLocale;
        const auto enumerated = EnumSystemLocalesA (receiveLocale, LCID_INSTALLED) != FALSE;
        currentReceiver = nullptr;
        return enumerated;
    }

    uint16_t getUserDefaultLangId() const override
    {
        return static_cast<uint16_t> (GetUserDefaultLangID());
    }
};
} // namespace

const LocaleServices& systemLocaleServices()
{
    static const WindowsLocaleServices services;
    return services;
}
