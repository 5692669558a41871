/*
 * Checks on Linux and BSD that typeface names lead to installed faces which hold the characters to
 * be drawn. SetUp() gives each test a new TxtLoader and FontMappingLookAndFeel; mapped() asks the
 * latter for a typeface, which missingCharacters() probes glyph by glyph. Two tests drive a
 * FontMapper directly, and the popup test counts the pixels of drawn menu items. Fallback font,
 * default look-and-feel and glyph cache are shared by the whole process, so TearDown() resets
 * them.
 */
#include "GuiTestSupport.h"
#include "os/FontMapper.h"
#include "os/InstalledFaceTypeface.h"
#include "ui/FontMappingLookAndFeel.h"
#include "ui/LangLookAndFeel.h"
#include "ui/TxtLoader.h"

using namespace guitest;

#if JUCE_LINUX || JUCE_BSD

namespace
{
class FontMapperTest : public GuiTest
{
protected:
    void SetUp() override
    {
        TxtLoader::deleteInstance();
        TxtLoader::createInstance();
        savedFallback = juce::Font::getFallbackFontName();
        fonts = std::make_unique<FontMappingLookAndFeel>();
    }

    void TearDown() override
    {
        // The default has to be dropped before fonts is destroyed, as the popup test makes this
        // very object the default.
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        fonts.reset();
        juce::Font::setFallbackFontName (savedFallback);
        TxtLoader::deleteInstance();
        juce::RenderingHelpers::SoftwareRendererSavedState::clearGlyphCache();
    }

    // The raw pointer is kept alive by typefaceHolder, which the next call overwrites, so use a
    // result before asking for another. Null means that the mapping gave some other kind of
    // typeface or none.
    InstalledFaceTypeface* mapped (const juce::String& typefaceName, int style = juce::Font::plain)
    {
        typefaceHolder = fonts->getTypefaceForFont (juce::Font (typefaceName, 13.0f, style));
        return dynamic_cast<InstalledFaceTypeface*> (typefaceHolder.get());
    }

    // Glyphs that the face itself has, not borrowed from a fallback.
    static juce::String missingCharacters (InstalledFaceTypeface& typeface, const juce::String& text)
    {
        juce::String missing;

        // Spaces are taken out first, because their empty outline would count as missing: "Ver.
        // 1.23" is probed as "Ver.1.23".
        for (auto c : juce::StringArray::fromTokens (text, " ", {}).joinIntoString ({}))
        {
            juce::Path outline;
            // The character code doubles as the glyph number here. A glyph that exists but has an
            // empty outline counts as missing too, since it would draw nothing.
            if (! typeface.hasGlyphFor (c) || ! typeface.getOutlineForGlyph ((int) c, outline) || outline.isEmpty())
                missing += juce::String::charToString (c);
        }

        return missing;
    }

    std::unique_ptr<FontMappingLookAndFeel> fonts;
    juce::Typeface::Ptr typefaceHolder;
    juce::String savedFallback;
};
} // namespace

TEST_F (FontMapperTest, EveryLanguageIsDrawnInItsOwnScriptByItsListedTypeface)
{
    auto* texts = TxtLoader::getInstance();

    // Each language's own name and a line of its texts, in the typeface the list gives it.
    for (int language = 0; language < numLanguages; ++language)
    {
        SCOPED_TRACE (texts->getLanguageName (language));
        // getText() takes no language, so the language must be current before its line is read;
        // name and font are looked up by number.
        texts->setLanguage (language);

        for (const auto style : { juce::Font::plain, juce::Font::bold })
        {
            auto* typeface = mapped (texts->getFontName (language), style);
            ASSERT_NE (typeface, nullptr);

            EXPECT_EQ (missingCharacters (*typeface, texts->getLanguageName (language)), juce::String());
            EXPECT_EQ (missingCharacters (*typeface, texts->getText (txtUpdateFailed)), juce::String());
            EXPECT_EQ (missingCharacters (*typeface, "KVX-ZETA Ver. 1.23"), juce::String());
        }
    }
}

TEST_F (FontMapperTest, ALatinFaceLacksCjkGlyphsSoTheCheckIsReal)
{
    auto* latin = mapped ("Arial");
    ASSERT_NE (latin, nullptr);

    EXPECT_EQ (missingCharacters (*latin, utf8 ("Русский Français")), juce::String());
    EXPECT_EQ (missingCharacters (*latin, utf8 ("日本語")), utf8 ("日本語"));
    EXPECT_FALSE (latin->hasGlyphFor (0xD55C)); // Hangul
}

TEST_F (FontMapperTest, FacesFollowTheLanguagesOfTheName)
{
    FontMapper mapper;
    mapper.addLanguage ("SimHei", "zh-cn");
    mapper.addLanguage ("MS UI Gothic", "ja");
    mapper.addLanguage ("BatangChe", "ko");

    const auto chinese = mapper.findFace ("SimHei", false, false);
    const auto japanese = mapper.findFace ("MS UI Gothic", false, false);
    const auto korean = mapper.findFace ("BatangChe", false, false);
    const auto chineseBold = mapper.findFace ("SimHei", true, false);

    for (const auto* face : { &chinese, &japanese, &korean, &chineseBold })
    {
        EXPECT_TRUE (face->isValid());
        EXPECT_TRUE (face->file.existsAsFile()) << face->file.getFullPathName();
    }

    // Three designs of one script: the language decides which face of a collection.
    EXPECT_NE (chinese.family + juce::String (chinese.index), japanese.family + juce::String (japanese.index));
    EXPECT_NE (chinese.family + juce::String (chinese.index), korean.family + juce::String (korean.index));
    EXPECT_NE (chinese.style, chineseBold.style);
}

TEST_F (FontMapperTest, TypefacesAreOpenedOncePerNameAndStyle)
{
    FontMapper mapper;
    mapper.addLanguage ("SimHei", "zh-cn");

    const juce::Font font ("SimHei", 13.0f, juce::Font::plain);
    const auto first = mapper.findTypeface (font);

    ASSERT_NE (first, nullptr);
    // Height is no part of the key, so 13 and 20 share one typeface. The reference in first keeps
    // it alive, so equal pointers mean the same object.
    EXPECT_EQ (mapper.findTypeface (font.withHeight (20.0f)), first);
    EXPECT_NE (mapper.findTypeface (font.boldened()), first);
}

TEST_F (FontMapperTest, PopupNamesInOtherScriptsAreDrawnThroughTheFallbackNotAsBoxes)
{
    // JUCE looks typefaces up through the default look-and-feel, not through the one that draws,
    // so popup needs the mapping installed here.
    juce::LookAndFeel::setDefaultLookAndFeel (fonts.get());
    LangLookAndFeel popup;

    const auto inkOf = [&] (const juce::String& text) {
        // Glyph shapes are cached per font and character; the fallback changes per item.
        juce::RenderingHelpers::SoftwareRendererSavedState::clearGlyphCache();
        // Each item starts from the same fallback, or a typeface chosen for one item could help to
        // draw the next.
        juce::Font::setFallbackFontName ("Arial");

        auto image = transparentImage (200, 24);
        {
            juce::Graphics g (image);
            // Neither separator, highlight, tick nor submenu arrow is requested, so the ink
            // counted below comes from the text.
            popup.drawPopupMenuItem (g, { 0, 0, 200, 24 }, false, true, false, false, false, text, {}, nullptr, nullptr);
        }

        int inkedPixels = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                inkedPixels += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;

        return inkedPixels;
    };

    // "日本" names no language: the popup font and the fallback (Arial) both lack it,
    // and nothing is drawn, not even boxes. "日本語" takes the Japanese typeface.
    EXPECT_EQ (inkOf (utf8 ("日本")), 0);
    EXPECT_GT (inkOf (utf8 ("日本語")), 40);
    EXPECT_GT (inkOf (utf8 ("简体中文")), 40);
    EXPECT_GT (inkOf (utf8 ("한국어")), 40);
    EXPECT_GT (inkOf (utf8 ("Русский")), 40);
}

TEST_F (FontMapperTest, UnknownAndPlaceholderNamesStillGetAnInstalledFace)
{
    // The first three are JUCE's placeholder names rather than real families, so they need a
    // substitute just as the invented name does.
    for (const auto& name : { juce::Font::getDefaultSansSerifFontName(), juce::Font::getDefaultSerifFontName(),
                              juce::Font::getDefaultMonospacedFontName(), juce::String ("No Such Typeface") })
    {
        auto* typeface = mapped (name);
        ASSERT_NE (typeface, nullptr) << name;
        EXPECT_EQ (missingCharacters (*typeface, "Update"), juce::String()) << name;
    }
}

#endif
