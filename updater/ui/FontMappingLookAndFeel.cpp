/*
 * Registers each language's typeface name and tag with the font mapper on construction, then
 * answers typeface requests from the mapper first and from the framework's own lookup when the
 * mapper has no match.
 */
#include "FontMappingLookAndFeel.h"

#include "TxtLoader.h"

namespace
{
// In language index order; the two Chinese tables differ by territory.
const char* const languageTags[] { "en", "fr", "de", "es", "it", "nl",
                                   "ru", "pt", "zh-cn", "zh-tw", "ko", "ja" };

// A language added without a tag stops the build here; getLanguageTag checks its index against
// numLanguages, not the array's size.
static_assert (std::size (languageTags) == numLanguages, "one tag per language table");
}

FontMappingLookAndFeel::FontMappingLookAndFeel()
{
    auto* texts = TxtLoader::getInstance();

    for (int language = 0; language < numLanguages; ++language)
        fontMapper.addLanguage (texts->getFontName (language), getLanguageTag (language));
}

juce::String FontMappingLookAndFeel::getLanguageTag (int language)
{
    return juce::isPositiveAndBelow (language, numLanguages) ? juce::String (languageTags[language]) : juce::String();
}

juce::Typeface::Ptr FontMappingLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    if (auto mapped = fontMapper.findTypeface (font))
        return mapped;

    return juce::LookAndFeel_V4::getTypefaceForFont (font);
}
