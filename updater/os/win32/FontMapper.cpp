#include "os/FontMapper.h"

// The names exist on Windows and the framework finds them itself; there is no
// fontconfig to ask.
struct FontMapper::Fontconfig
{
};

FontMapper::FontMapper() = default;
FontMapper::~FontMapper() = default;

void FontMapper::addLanguage (const juce::String& typefaceName, const juce::String& languageTag)
{
    if (typefaceName.isNotEmpty() && languageTag.isNotEmpty())
        languagesByName[typefaceName].addIfNotAlreadyThere (languageTag);
}

FontMapper::Face FontMapper::findFace (const juce::String&, bool, bool) const
{
    return {};
}

juce::Typeface::Ptr FontMapper::findTypeface (const juce::Font&)
{
    return nullptr;
}
