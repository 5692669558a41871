/*
 * Turns a font request of the framework into an installed font file and opens it as a typeface.
 * findTypeface answers from a cache and otherwise asks findFace, which has fontconfig sort the
 * installed fonts by closeness and takes the first scalable one that covers the languages recorded
 * for the name. Languages must be added before a name is first looked up, because a cached answer
 * is not worked out again.
 */
#include "os/FontMapper.h"

#include "os/InstalledFaceTypeface.h"

#include <fontconfig/fontconfig.h>

struct FontMapper::Fontconfig
{
    // Loads a configuration of its own, not fontconfig's current one, so the destructor may
    // destroy it. It is null when loading fails.
    Fontconfig() : config (FcInitLoadConfigAndFonts()) {}

    ~Fontconfig()
    {
        if (config != nullptr)
            FcConfigDestroy (config);
    }

    FcConfig* const config;

    JUCE_DECLARE_NON_COPYABLE (Fontconfig)
};

// Defined here, where Fontconfig is a complete type that its owning pointer can delete.
FontMapper::FontMapper() = default;
FontMapper::~FontMapper() = default;

void FontMapper::addLanguage (const juce::String& typefaceName, const juce::String& languageTag)
{
    // The order of adding is kept, and a repeated tag does not move; findFace gives the first tag
    // the most weight.
    if (typefaceName.isNotEmpty() && languageTag.isNotEmpty())
        languagesByName[typefaceName].addIfNotAlreadyThere (languageTag);
}

namespace
{
struct PatternDeleter
{
    void operator() (FcPattern* p) const { FcPatternDestroy (p); }
};
struct FontSetDeleter
{
    void operator() (FcFontSet* s) const { FcFontSetDestroy (s); }
};

using PatternPtr = std::unique_ptr<FcPattern, PatternDeleter>;
using FontSetPtr = std::unique_ptr<FcFontSet, FontSetDeleter>;

// The framework's placeholders for its default faces, in fontconfig's words.
juce::String fontconfigFamilyFor (const juce::String& typefaceName)
{
    if (typefaceName.isEmpty() || typefaceName == juce::Font::getDefaultSansSerifFontName())
        return "sans-serif";

    if (typefaceName == juce::Font::getDefaultSerifFontName())
        return "serif";

    if (typefaceName == juce::Font::getDefaultMonospacedFontName())
        return "monospace";

    return typefaceName;
}

juce::String stringOf (FcPattern* pattern, const char* object)
{
    FcChar8* value = nullptr;

    // The string belongs to the pattern, so it is copied before the pattern can go.
    if (FcPatternGetString (pattern, object, 0, &value) == FcResultMatch && value != nullptr)
        return juce::String::fromUTF8 (reinterpret_cast<const char*> (value));

    return {};
}

bool coversLanguages (FcPattern* font, const juce::StringArray& languages)
{
    FcLangSet* langSet = nullptr;

    if (FcPatternGetLangSet (font, FC_LANG, 0, &langSet) != FcResultMatch || langSet == nullptr)
        return languages.isEmpty();

    for (auto& language : languages)
        if (FcLangSetHasLang (langSet, reinterpret_cast<const FcChar8*> (language.toRawUTF8())) == FcLangDifferentLang)
            return false;

    return true;
}

bool isScalable (FcPattern* font)
{
    FcBool scalable = FcFalse;
    return FcPatternGetBool (font, FC_SCALABLE, 0, &scalable) == FcResultMatch && scalable == FcTrue;
}

FontMapper::Face faceOf (FcPattern* font)
{
    FontMapper::Face face;
    const auto file = stringOf (font, FC_FILE);

    // The face returned here is still blank, and findFace goes on to the next font.
    if (file.isEmpty() || ! juce::File::isAbsolutePath (file))
        return face;

    int index = 0;
    FcPatternGetInteger (font, FC_INDEX, 0, &index);

    face.family = stringOf (font, FC_FAMILY);
    face.style = stringOf (font, FC_STYLE);
    face.file = juce::File (file);
    face.index = index;
    return face;
}
}

FontMapper::Face FontMapper::findFace (const juce::String& typefaceName, bool bold, bool italic) const
{
    const juce::ScopedLock sl (fontconfigLock);

    if (fontconfig == nullptr)
        fontconfig = std::make_unique<Fontconfig>();

    auto* config = fontconfig->config;

    // A failed load is not tried again: the holder exists by now, so each later call ends here.
    if (config == nullptr)
        return {};

    PatternPtr pattern (FcPatternCreate());

    if (pattern == nullptr)
        return {};

    FcPatternAddString (pattern.get(), FC_FAMILY,
                        reinterpret_cast<const FcChar8*> (fontconfigFamilyFor (typefaceName).toRawUTF8()));
    FcPatternAddInteger (pattern.get(), FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger (pattern.get(), FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // This is only a preference in the sorting; bitmap fonts can still come back, hence the
    // isScalable check below.
    FcPatternAddBool (pattern.get(), FC_SCALABLE, FcTrue);

    juce::StringArray languages;

    // Looked up under the framework's name, not the fontconfig family it was mapped to.
    if (auto known = languagesByName.find (typefaceName); known != languagesByName.end())
        languages = known->second;

    // The first language recorded for a name decides between faces that cover
    // them all, e.g. the simplified before the traditional Chinese design.
    for (auto& language : languages)
        FcPatternAddString (pattern.get(), FC_LANG, reinterpret_cast<const FcChar8*> (language.toRawUTF8()));

    // Both substitutions must come before the sort: the first applies the configuration's rules,
    // such as aliases for sans-serif, and the second fills in what is still unset.
    FcConfigSubstitute (config, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute (pattern.get());

    FcResult result = FcResultNoMatch;
    // Untrimmed, so fonts that add no new characters to those before them stay in the list and get
    // their turn.
    FontSetPtr sorted (FcFontSort (config, pattern.get(), FcFalse, nullptr, &result));

    if (sorted == nullptr)
        return {};

    for (int i = 0; i < sorted->nfont; ++i)
    {
        PatternPtr font (FcFontRenderPrepare (config, pattern.get(), sorted->fonts[i]));

        if (font != nullptr && isScalable (font.get()) && coversLanguages (font.get(), languages))
            if (auto face = faceOf (font.get()); face.isValid())
                return face;
    }

    return {};
}

juce::Typeface::Ptr FontMapper::findTypeface (const juce::Font& font)
{
    const auto name = font.getTypefaceName();
    // Bold but upright "Sans" gives "Sans", a line feed and "10".
    const auto key = name + "\n" + juce::String (font.isBold() ? 1 : 0) + juce::String (font.isItalic() ? 1 : 0);

    // Held through the lookup, so two threads cannot open the same face twice. findFace takes
    // fontconfigLock inside it; taking the two in the opposite order elsewhere could deadlock.
    const juce::ScopedLock sl (typefacesLock);

    if (auto cached = typefaces.find (key); cached != typefaces.end())
        return cached->second;

    juce::Typeface::Ptr typeface;

    if (auto face = findFace (name, font.isBold(), font.isItalic()); face.isValid())
        typeface = InstalledFaceTypeface::open (face.file, face.index, name, font.getTypefaceStyle());

    // A failed lookup is kept too: it would fail again on every paint.
    typefaces[key] = typeface;
    return typeface;
}
