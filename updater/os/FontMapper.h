#pragma once

#include <juce_graphics/juce_graphics.h>

#include <map>
#include <memory>

/*  Finds the installed typeface that draws a requested font.

    The language list names Windows typefaces ("SimHei", "BatangChe", ...). On
    Linux these rarely exist, and the framework substitutes its default face,
    which draws Chinese, Korean or Japanese as boxes. The mapper asks fontconfig
    for the best installed face for the name, style and the languages written
    with that name, and opens it itself, collections (.ttc) included. Faces it
    opens draw nothing for a character they lack, so the framework's fallback
    typeface takes over per character.

    On Windows the names exist and findTypeface always answers null, leaving the
    framework's own lookup in place.
*/
class FontMapper final
{
public:
    /** One installed face: the family and style it declares and where it is. */
    struct Face
    {
        juce::String family, style;
        juce::File file;
        int index = 0;

        bool isValid() const { return file != juce::File(); }
    };

    FontMapper();
    ~FontMapper();

    /** Records that text in a language (a tag such as "ko" or "zh-cn") is drawn
        with the typeface of this name; the match for the name must cover it. */
    void addLanguage (const juce::String& typefaceName, const juce::String& languageTag);

    /** The installed face for a typeface name and style, covering the languages
        recorded for that name; an invalid Face when none is installed. */
    Face findFace (const juce::String& typefaceName, bool bold, bool italic) const;

    /** A typeface for the font, opened once per name and style and kept; null
        where the framework's own lookup serves. Safe to call from any thread once
        the languages are recorded. */
    juce::Typeface::Ptr findTypeface (const juce::Font& font);

private:
    // The mapper's own fontconfig set-up, loaded on first use and released with
    // the mapper, so that nothing of it outlives the program's fonts.
    struct Fontconfig;
    mutable std::unique_ptr<Fontconfig> fontconfig;
    mutable juce::CriticalSection fontconfigLock;

    std::map<juce::String, juce::StringArray> languagesByName;
    std::map<juce::String, juce::Typeface::Ptr> typefaces;
    juce::CriticalSection typefacesLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FontMapper)
};
