#pragma once

#include "TextId.h"

#include <juce_core/juce_core.h>

#include <cstdint>

class LocaleServices;

// The text service: the current language's 22 texts, the typeface and own name
// of every language, and which languages may be offered. One instance per
// program, used on the message thread only.
class TxtLoader
{
public:
    // Builds the instance if there is none: reads the language list, chooses the
    // start language from the system's locales and loads its texts.
    static void createInstance();

    // The same with the locale inputs given by the caller (tests).
    static void createInstance (const LocaleServices& locales);

    // Never null: creates the instance from the system's locales when needed.
    static TxtLoader* getInstance();

    static void deleteInstance();

    virtual ~TxtLoader();

    //==============================================================================
    // Every accessor gives the empty string for an index out of range. The
    // references stay valid until the next setLanguage (texts) or deleteInstance.
    const juce::String& getText (int slot) const noexcept;
    const juce::String& getFontName (int language) const noexcept;
    const juce::String& getLanguageName (int language) const noexcept;

    // The current language's typeface; empty while no language is current.
    const juce::String& getCurrentFontName() const noexcept;

    // -1 until the first setLanguage, a language index afterwards.
    int getCurrentLanguage() const noexcept { return currentLanguage; }

    // False for an index out of range.
    bool isLanguageAvailable (int language) const noexcept;

    // Makes a language current and loads its texts; the current language again
    // reads nothing, and an index out of range changes nothing.
    void setLanguage (int language);

    //==============================================================================
    // Windows language id (LANGID) of each language index.
    static const uint16_t languageIds[numLanguages];

    // Marks the languages that may be offered (every one where the system does
    // not restrict them to installed locales; else English always, another one
    // when a locale of its primary language is installed) and returns the start
    // language: the user's language if it has a table and is available, else
    // English.
    int detectSystemLanguage (const LocaleServices& locales);

private:
    TxtLoader();

    int currentLanguage = -1;
    const juce::String emptyText;
    bool available[numLanguages] = {};
    juce::String fontNames[numLanguages];
    juce::String languageNames[numLanguages];
    juce::String texts[numTexts];

    static TxtLoader* instance;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TxtLoader)
};
