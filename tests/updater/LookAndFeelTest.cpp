/*
 * Draws progress bars, popup menu items and combo box fonts through the two look-and-feel classes
 * and checks the pixels, glyphs and fonts that result. The fixtures call the drawing methods
 * directly on transparent images, so no window is opened. ProgressLookAndFeelTest inspects colours
 * only, while LangLookAndFeelTest can also draw through RecordingContext to learn which font and
 * fallback typeface were in force for each glyph. The fallback font name and the TxtLoader
 * singleton are shared by the whole process, so the second fixture resets them around its tests.
 */
#include "GuiTestSupport.h"
#include "ui/LangLookAndFeel.h"
#include "ui/ProgressLookAndFeel.h"
#include "ui/TxtLoader.h"

#include <cmath>
#include <limits>

using namespace guitest;

namespace
{
//==============================================================================
class ProgressLookAndFeelTest : public GuiTest
{
protected:
    // A border of two pixels on each side leaves 200 by 16 for the bar, so a progress of 0.25 is
    // exactly 50 pixels.
    static constexpr int width = 204, height = 20;
    static constexpr juce::uint32 background = 0xFF080808;

    // The bar refers to the progress member, which is therefore set along with the value passed to
    // the drawing call.
    juce::Image render (double value, const juce::String& text = {})
    {
        progress = value;
        auto image = transparentImage (width, height);
        juce::Graphics g (image);
        lookAndFeel.drawProgressBar (g, bar, width, height, value, text);
        return image;
    }

    // The limits allow four steps of rounding beyond either stop. The background grey 0x08 lies
    // far outside them, so a pixel cannot count as both.
    static bool isBarColour (juce::Colour c)
    {
        // Greys between the gradient's darkest (0x64) and lightest (0xA7) stops.
        return c.getAlpha() == 0xFF && c.getRed() == c.getGreen() && c.getGreen() == c.getBlue()
            && c.getRed() >= 0x60 && c.getRed() <= 0xAB;
    }

    // Must be declared before bar, which keeps a reference to it.
    double progress = 0.0;
    juce::ProgressBar bar { progress };
    ProgressLookAndFeel lookAndFeel;

    void SetUp() override { bar.setColour (juce::ProgressBar::backgroundColourId, juce::Colour (background)); }
};

TEST_F (ProgressLookAndFeelTest, FillsTheBarInProportionLimitedToTheInnerWidth)
{
    struct Case
    {
        double progress;
        int barWidth;
    };

    // Values above 1 fill the inner width and no more; negative values and NaN must draw no bar at
    // all.
    for (const auto c : { Case { 0.5, 100 }, Case { 0.0, 0 }, Case { 1.7, 200 }, Case { 1.0, 200 },
                          Case { 0.25, 50 }, Case { -0.3, 0 }, Case { std::numeric_limits<double>::quiet_NaN(), 0 } })
    {
        SCOPED_TRACE (testing::Message() << "progress " << c.progress);
        const auto image = render (c.progress);

        // The bar is the rectangle (2, 2, barWidth, 16); everything else is background.
        for (int y = 0; y < height; ++y)
        {
            for (int x = 0; x < width; ++x)
            {
                const bool inBar = x >= 2 && x < 2 + c.barWidth && y >= 2 && y < height - 2;
                const auto pixel = image.getPixelAt (x, y);

                // Inside the bar a pixel must be one of the bar greys; outside it must match the
                // background exactly, so blurred edges fail as well.
                if (inBar != isBarColour (pixel) || (! inBar && pixel.getARGB() != background))
                {
                    ADD_FAILURE() << "pixel " << x << ", " << y << " is " << pixel.toDisplayString (true);
                    // Ends the test at the first wrong pixel, as a shifted bar could otherwise
                    // report thousands of the 4080 pixels.
                    return;
                }
            }
        }
    }
}

TEST_F (ProgressLookAndFeelTest, GradientRunsLightDarkLighterFromTopToBottom)
{
    const auto image = render (1.0);
    const auto greyAt = [&] (int y) { return (int) image.getPixelAt (100, y).getRed(); };

    EXPECT_NEAR (greyAt (2), 0xA7, 8);  // top
    EXPECT_NEAR (greyAt (9), 0x64, 8);  // middle of the gradient, (H - 4) / 2 + 2 down
    EXPECT_NEAR (greyAt (16), 0x6C, 4); // bottom
    EXPECT_LT (greyAt (9), greyAt (5));
    // The + 1 turns the comparison into "not lighter than", so equal greys at the middle and the
    // bottom still pass.
    EXPECT_LT (greyAt (9), greyAt (16) + 1);

    // Vertical only: one row has one colour.
    for (int x = 2; x < width - 2; ++x)
        ASSERT_EQ (image.getPixelAt (x, 6), image.getPixelAt (2, 6)) << x;
}

TEST_F (ProgressLookAndFeelTest, DrawsTheTextInWhiteAndNoTextWhenEmpty)
{
    // Counts only pure opaque white. The bar's greys stay well below it, so a bar without text
    // gives 0, and softened glyph edges are left out.
    const auto countWhite = [] (const juce::Image& image) {
        int white = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                white += image.getPixelAt (x, y).getARGB() == 0xFFFFFFFF ? 1 : 0;

        return white;
    };

    EXPECT_EQ (countWhite (render (0.5)), 0);

    const auto withText = render (0.5, "50%");
    EXPECT_GT (countWhite (withText), 10);

    // Centred: the text's ink sits around the middle of the bar.
    juce::Rectangle<int> whiteBounds;
    // inkBounds would not help here: the opaque background covers the whole image, so the text has
    // to be found by its colour.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (withText.getPixelAt (x, y).getARGB() == 0xFFFFFFFF)
                whiteBounds = whiteBounds.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : whiteBounds.getUnion ({ x, y, 1, 1 });

    EXPECT_NEAR (whiteBounds.getCentreX(), width / 2, 3);
}

//==============================================================================
class LangLookAndFeelTest : public GuiTest
{
protected:
    void SetUp() override
    {
        TxtLoader::deleteInstance();
        TxtLoader::createInstance();
        // Taken before a test changes the process-wide name, so that TearDown can put it back for
        // the tests that follow.
        savedFallback = juce::Font::getFallbackFontName();
    }

    void TearDown() override
    {
        juce::Font::setFallbackFontName (savedFallback);
        TxtLoader::deleteInstance();
    }

    // Tests initialise this by position, so the order of the members matters: { "English", false,
    // true, true } is an active, highlighted item and no separator.
    struct Item
    {
        juce::String text;
        bool isSeparator = false, isActive = true, isHighlighted = false, isTicked = false, hasSubMenu = false;
        juce::String shortcut = {};
    };

    juce::Image renderItem (const Item& item, int width, int height, std::vector<DrawnGlyph>* glyphs = nullptr)
    {
        auto image = transparentImage (width, height);
        // Drawing through this context instead of straight into the image is what makes the glyphs
        // available. It ends with the function, so they are copied out for callers that pass a
        // vector.
        RecordingContext context (image);
        {
            juce::Graphics g (context);
            lookAndFeel.drawPopupMenuItem (g, { 0, 0, width, height }, item.isSeparator, item.isActive,
                                           item.isHighlighted, item.isTicked, item.hasSubMenu,
                                           item.text, item.shortcut, nullptr, nullptr);
        }

        if (glyphs != nullptr)
            *glyphs = context.glyphs;

        return image;
    }

    LangLookAndFeel lookAndFeel;
    juce::String savedFallback;
};

TEST_F (LangLookAndFeelTest, EachLanguageNameIsDrawnWithItsTypefaceAsFallbackThenRestored)
{
    struct Case
    {
        juce::String text;
        juce::String fallbackWhileDrawn;
    };

    const Case cases[] {
        { utf8 ("日本語"), "MS UI Gothic" },
        { utf8 ("简体中文"), "SimHei" },
        { utf8 ("繁體中文"), "SimHei" },
        { utf8 ("한국어"), "BatangChe" },
        { utf8 ("Русский"), "Arial" },
        { "ENGLISH", "Arial" },             // the comparison ignores case
        { "Klingon", "Previous Fallback" }, // no language name: unchanged
        { utf8 ("日本"), "Previous Fallback" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // A name that no language uses shows both effects: whether the fallback changed during
        // drawing and whether it was restored afterwards. It is set anew for each case, so one
        // failure does not spill into the next.
        juce::Font::setFallbackFontName ("Previous Fallback");

        std::vector<DrawnGlyph> glyphs;
        renderItem ({ c.text }, 200, 24, &glyphs);

        // Without this check the loop below would pass when nothing was drawn.
        ASSERT_FALSE (glyphs.empty());
        for (const auto& glyph : glyphs)
            EXPECT_EQ (glyph.fallbackFontName, c.fallbackWhileDrawn);

        EXPECT_EQ (juce::Font::getFallbackFontName(), "Previous Fallback");
    }
}

TEST_F (LangLookAndFeelTest, TextUsesThePopupFontLimitedToTheItemHeight)
{
    struct Case
    {
        int height;
        float fontHeight;
    };

    // The framework's popup font is 17 high; an item shorter than 17 * 1.3 shrinks it.
    for (const auto c : { Case { 30, 17.0f }, Case { 13, 10.0f } })
    {
        std::vector<DrawnGlyph> glyphs;
        renderItem ({ "English" }, 200, c.height, &glyphs);

        ASSERT_FALSE (glyphs.empty());
        // A height of 13 gives 13 / 1.3 = 10, while 30 / 1.3 is about 23 and leaves the 17
        // untouched.
        EXPECT_NEAR (glyphs.front().font.getHeight(), c.fontHeight, 1.0e-4f) << c.height;

        // Left border (H * 5) / 4, truncated.
        EXPECT_NEAR (glyphs.front().position.x, (float) ((c.height * 5) / 4), 1.0f) << c.height;
    }
}

TEST_F (LangLookAndFeelTest, HighlightedItemGetsTheDarkBlueBackgroundInsideAOnePixelMargin)
{
    constexpr int w = 120, h = 24;
    const auto image = renderItem ({ "English", false, true, true }, w, h);

    // The corners of the filled area, plus a point at x = 10, which lies left of the text starting
    // near x = 30 and so shows pure background.
    for (const auto p : { juce::Point<int> (1, 1), { w - 2, 1 }, { 1, h - 2 }, { w - 2, h - 2 }, { 10, h / 2 } })
        EXPECT_EQ (argbAt (image, p.x, p.y), 0xFF000040u) << p.toString();

    for (const auto p : { juce::Point<int> (0, 0), { w - 1, h / 2 }, { w / 2, h - 1 }, { 0, h / 2 } })
        EXPECT_EQ (image.getPixelAt (p.x, p.y).getAlpha(), 0) << p.toString();

    // Not highlighted: no background at all.
    EXPECT_EQ (renderItem ({ "English" }, w, h).getPixelAt (10, h / 2).getAlpha(), 0);
}

TEST_F (LangLookAndFeelTest, SeparatorDrawsOnlyItsTwoLines)
{
    constexpr int w = 100, h = 10;
    std::vector<DrawnGlyph> glyphs;
    // The item carries a text on purpose, to show that a separator ignores it.
    const auto image = renderItem ({ "English", true }, w, h, &glyphs);

    EXPECT_TRUE (glyphs.empty());

    // Lines at y = 5 and 6, one pixel wide, from x = 5.5 to 94.5.
    const auto ink = inkBounds (image);
    // A one pixel line centred on y = 5 covers half of rows 4 and 5, and the one on y = 6 half of
    // rows 5 and 6. Likewise x = 5.5 to 94.5 touches columns 5 to 94, which makes 90.
    EXPECT_EQ (ink, juce::Rectangle<int> (5, 4, 90, 3));

    // Row 5 holds parts of both lines, so the colours are read from rows 4 and 6, where only one
    // line reaches.
    const auto upper = image.getPixelAt (50, 4);
    const auto lower = image.getPixelAt (50, 6);
    EXPECT_EQ (upper.getRed(), 0);    // 0x33000000
    EXPECT_EQ (lower.getRed(), 0xFF); // 0x66FFFFFF
}

TEST_F (LangLookAndFeelTest, TickShortcutAndSubMenuArrowDrawInTheirPlaces)
{
    constexpr int w = 200, h = 24;
    const auto leftBorder = (h * 5) / 4;

    const auto plain = renderItem ({ "x" }, w, h);
    // Looks only at the 30 columns left of the text, which stay empty unless the item is ticked.
    const auto leftInk = [&] (const juce::Image& image) {
        return ! inkBounds (image.getClippedImage ({ 0, 0, leftBorder, h })).isEmpty();
    };

    EXPECT_FALSE (leftInk (plain));
    EXPECT_TRUE (leftInk (renderItem ({ "x", false, true, false, true }, w, h)));

    // The short text "x" stays in the left half, so ink in the right half can only come from the
    // shortcut or the arrow.
    const auto rightInk = [&] (const juce::Image& image) {
        return inkBounds (image.getClippedImage ({ w / 2, 0, w / 2, h }));
    };

    EXPECT_TRUE (rightInk (plain).isEmpty());

    Item withShortcut { "x" };
    withShortcut.shortcut = "Ctrl+L";
    EXPECT_FALSE (rightInk (renderItem (withShortcut, w, h)).isEmpty());

    Item withSubMenu { "x" };
    withSubMenu.hasSubMenu = true;
    const auto arrow = rightInk (renderItem (withSubMenu, w, h));
    ASSERT_FALSE (arrow.isEmpty());
    // The arrow's position is relative to the cropped half, hence w / 2 is added; the expected
    // left edge is 200 - 14 = 186.
    EXPECT_NEAR (arrow.getX() + w / 2, w - (int) (0.6f * h), 1);
}

TEST_F (LangLookAndFeelTest, InactiveItemsAreDrawnFaint)
{
    Item inactive { "English" };
    inactive.isActive = false;

    // The strongest pixel is compared because glyph edges are partly transparent even in an active
    // item, which reaches 255 only inside its strokes.
    const auto maximumAlpha = [] (const juce::Image& image) {
        int alpha = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                alpha = std::max (alpha, (int) image.getPixelAt (x, y).getAlpha());
        return alpha;
    };

    EXPECT_EQ (maximumAlpha (renderItem ({ "English" }, 200, 24)), 255);
    EXPECT_NEAR (maximumAlpha (renderItem (inactive, 200, 24)), 255 * 0.3, 2);
}

TEST_F (LangLookAndFeelTest, ComboBoxFontIsTheSelectedLanguagesTypefaceUpTo15High)
{
    auto* texts = TxtLoader::getInstance();
    juce::ComboBox box;

    // Ids start at 1 because a JUCE combo box uses 0 for "nothing selected".
    for (int language = 0; language < numLanguages; ++language)
        box.addItem (texts->getLanguageName (language), language + 1);

    struct Case
    {
        int boxHeight;
        int selectedId;
        float fontHeight;
        juce::String typeface;
    };

    // The height is 0.85 of the box, at most 15: a box of 16 gives 13.6, one of 10 gives 8.5 and
    // one of 20 stops at 15. Id 12 is language 11, and id 0 selects nothing, which leaves the
    // typeface name empty.
    for (const auto& c : { Case { 20, 1, 15.0f, "Arial" }, Case { 16, 12, 13.6f, "MS UI Gothic" },
                           Case { 20, 9, 15.0f, "SimHei" }, Case { 20, 11, 15.0f, "BatangChe" },
                           Case { 10, 7, 8.5f, "Arial" }, Case { 20, 0, 15.0f, {} } })
    {
        box.setSize (200, c.boxHeight);
        box.setSelectedId (c.selectedId, juce::dontSendNotification);

        const auto font = lookAndFeel.getComboBoxFont (box);
        EXPECT_NEAR (font.getHeight(), c.fontHeight, 1.0e-4f) << c.selectedId;
        EXPECT_EQ (font.getTypefaceName(), c.typeface) << c.selectedId;
        EXPECT_EQ (font.getStyleFlags(), juce::Font::plain);
    }
}
} // namespace
