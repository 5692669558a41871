/*
 * Checks what a button paints and when it asks to be painted, without opening a window. The
 * drawing tests change the button, call render() for a state and then inspect sampled pixels or
 * recorded glyphs. The two repaint tests install a RepaintCounter as the button's cached image, so
 * they count requests and paint nothing. Probe coordinates depend on the button's size: changing
 * the fixture's 100 x 20 moves the caption rectangle and the right and bottom edges.
 */
#include "GuiTestSupport.h"
#include "ui/BtnLookAndFeel.h"
#include "ui/VozizButton.h"

using namespace guitest;

namespace
{
const juce::Colour faceColour { 0xFFEAEAEA };
constexpr juce::uint32 white = 0xFFFFFFFF, black = 0xFF000000;

class VozizButtonTest : public GuiTest
{
protected:
    VozizButtonTest()
    {
        // A fresh button is black in both toggle states, which would hide the dark edge against
        // the face. One light colour for both keeps the face the same until a test sets the on
        // colour itself.
        button.setColour (juce::TextButton::buttonColourId, faceColour);
        button.setColour (juce::TextButton::buttonOnColourId, faceColour);
        button.setSize (100, 20);
    }

    // The state stays set on the button after the call, so each caller names the one it wants.
    // Drawing runs through a RecordingContext over the image, so one paint yields the pixels and,
    // if asked for, the glyphs.
    juce::Image render (juce::Button::ButtonState state, std::vector<DrawnGlyph>* glyphs = nullptr)
    {
        button.setState (state);
        auto image = transparentImage (button.getWidth(), button.getHeight());
        RecordingContext context (image);
        juce::Graphics g (context);
        button.paintEntireComponent (g, true);

        if (glyphs != nullptr)
            *glyphs = context.glyphs;

        return image;
    }

    VozizButton button { "OK" };
};

// Notes every repaint the button asks for, without a window to paint into.
struct RepaintCounter final : public juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    // Returning true lets the repaint request travel on as it would without a cached image. Whole
    // and partial requests arrive through different methods, so both count.
    bool invalidateAll() override
    {
        ++repaints;
        return true;
    }
    bool invalidate (const juce::Rectangle<int>&) override
    {
        ++repaints;
        return true;
    }
    void releaseResources() override {}

    int repaints = 0;
};
} // namespace

TEST_F (VozizButtonTest, StartsWithItsNameAsCaptionAllEdgesConnectedAndPlainDefaultFont)
{
    VozizButton fresh ("Cancel");

    EXPECT_EQ (fresh.getButtonText(), "Cancel");
    EXPECT_TRUE (fresh.isConnectedOnLeft() && fresh.isConnectedOnRight()
                 && fresh.isConnectedOnTop() && fresh.isConnectedOnBottom());
    EXPECT_EQ (fresh.findColour (juce::TextButton::buttonColourId), juce::Colour (black));
    EXPECT_EQ (fresh.findColour (juce::TextButton::buttonOnColourId), juce::Colour (black));
    EXPECT_EQ (fresh.getFontName(), juce::Font::getDefaultSansSerifFontName());
    EXPECT_EQ (fresh.getFontStyle(), juce::Font::plain);
    EXPECT_NE (dynamic_cast<BtnLookAndFeel*> (&fresh.getLookAndFeel()), nullptr);
}

TEST_F (VozizButtonTest, CaptionFillsItsRectangleAndMovesOnePixelWhilePressed)
{
    button.setFontStyle (juce::Font::bold);

    std::vector<DrawnGlyph> normal, pressed;
    render (juce::Button::buttonNormal, &normal);
    render (juce::Button::buttonDown, &pressed);

    ASSERT_EQ (normal.size(), 2u);
    ASSERT_EQ (pressed.size(), normal.size());

    // Where the caption lands when fitted, centred, into (4, 4, 92, 12) at height 13.
    const juce::Font expectedFont (juce::Font::getDefaultSansSerifFontName(), 13.0f, juce::Font::bold);
    juce::GlyphArrangement expected;
    expected.addFittedText (expectedFont, "OK", 4.0f, 4.0f, 92.0f, 12.0f, juce::Justification::centred, 1, 0.7f);
    ASSERT_EQ (expected.getNumGlyphs(), 2);

    for (size_t i = 0; i < normal.size(); ++i)
    {
        EXPECT_FLOAT_EQ (normal[i].font.getHeight(), 13.0f);
        EXPECT_TRUE (normal[i].font.isBold());
        EXPECT_NEAR (normal[i].position.x, expected.getGlyph ((int) i).getLeft(), 1.0e-3f);
        EXPECT_NEAR (normal[i].position.y, expected.getGlyph ((int) i).getBaselineY(), 1.0e-3f);

        EXPECT_NEAR (pressed[i].position.x, normal[i].position.x + 1.0f, 1.0e-3f);
        EXPECT_NEAR (pressed[i].position.y, normal[i].position.y + 1.0f, 1.0e-3f);
    }
}

TEST_F (VozizButtonTest, CaptionHeightFollowsTheButtonBelowThirteen)
{
    struct Case
    {
        int height;
        float captionHeight;
    };

    // 13 is the ceiling: heights 20 and 40 both give it, so a taller button gains no larger text,
    // while height 10 brings the caption down to 8.
    for (const auto c : { Case { 20, 13.0f }, Case { 10, 8.0f }, Case { 40, 13.0f } })
    {
        button.setSize (100, c.height);
        std::vector<DrawnGlyph> glyphs;
        render (juce::Button::buttonNormal, &glyphs);

        ASSERT_FALSE (glyphs.empty()) << c.height;
        EXPECT_FLOAT_EQ (glyphs.front().font.getHeight(), c.captionHeight) << c.height;
    }
}

TEST_F (VozizButtonTest, CaptionUsesTheChosenTypefaceAndStyle)
{
    button.setFontName ("Liberation Serif");
    button.setFontStyle (juce::Font::bold | juce::Font::italic);

    std::vector<DrawnGlyph> glyphs;
    render (juce::Button::buttonNormal, &glyphs);

    ASSERT_FALSE (glyphs.empty());
    EXPECT_EQ (glyphs.front().font.getTypefaceName(), "Liberation Serif");
    EXPECT_TRUE (glyphs.front().font.isBold());
    EXPECT_TRUE (glyphs.front().font.isItalic());
}

TEST_F (VozizButtonTest, BevelIsLightTopLeftAndDarkBottomRightAndSwapsWhilePressed)
{
    button.setButtonText ({});
    const auto normal = render (juce::Button::buttonNormal);
    const auto pressed = render (juce::Button::buttonDown);

    struct Probe
    {
        int x, y;
        juce::uint32 normal, pressed;
        const char* where;
    };

    // Edges are anti-aliased and the dark one ends square at the corners: allow a little light through.
    const auto isNear = [] (juce::Colour actual, juce::uint32 expected) {
        const juce::Colour e (expected);
        // Full alpha is required because an unpainted pixel is transparent black, which would
        // otherwise pass as the dark edge. Against black a channel of 0x20 still passes and 0x21
        // fails.
        return actual.getAlpha() == 0xFF && std::abs (actual.getRed() - e.getRed()) <= 0x20
            && std::abs (actual.getGreen() - e.getGreen()) <= 0x20 && std::abs (actual.getBlue() - e.getBlue()) <= 0x20;
    };

    // x 99 and y 19 are the last column and row. The two shared corners follow the right and
    // bottom edges in both states: (99, 0) is black normally and white when pressed, so drawing
    // order decides them, not darkness.
    for (const auto p : { Probe { 0, 10, white, black, "left edge" },
                          Probe { 50, 0, white, black, "top edge" },
                          Probe { 99, 10, black, white, "right edge" },
                          Probe { 50, 19, black, white, "bottom edge" },
                          Probe { 99, 0, black, white, "top right corner, dark edge on top" },
                          Probe { 0, 19, black, white, "bottom left corner, dark edge on top" },
                          Probe { 50, 10, faceColour.getARGB(), faceColour.getARGB(), "face" },
                          Probe { 2, 2, faceColour.getARGB(), faceColour.getARGB(), "face inside the bevel" } })
    {
        EXPECT_TRUE (isNear (normal.getPixelAt (p.x, p.y), p.normal)) << p.where;
        EXPECT_TRUE (isNear (pressed.getPixelAt (p.x, p.y), p.pressed)) << p.where << " (pressed)";
    }
}

TEST_F (VozizButtonTest, HoverChangesNothingAndTheToggleStateSelectsTheOnColour)
{
    EXPECT_TRUE (sameImages (render (juce::Button::buttonNormal), render (juce::Button::buttonOver)));

    button.setButtonText ({});
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xFF20A040));
    EXPECT_EQ (argbAt (render (juce::Button::buttonNormal), 50, 10), faceColour.getARGB());

    button.setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (argbAt (render (juce::Button::buttonNormal), 50, 10), 0xFF20A040u);
}

TEST_F (VozizButtonTest, SetTextRepaintsAndChangesOnlyADifferentCaption)
{
    // JUCE drops repaint requests of an invisible component before they reach the cached image.
    button.setVisible (true);
    auto* counter = new RepaintCounter();
    // The button takes ownership of the counter. Installing it asks for a repaint by itself, so
    // the count is set to zero afterwards.
    button.setCachedComponentImage (counter);
    counter->repaints = 0;

    button.setText ("OK");
    EXPECT_EQ (button.getButtonText(), "OK");
    EXPECT_EQ (counter->repaints, 1);

    button.setText ("Start");
    EXPECT_EQ (button.getButtonText(), "Start");
    EXPECT_GE (counter->repaints, 2);

    // Case counts: "start" is another caption.
    button.setText ("start");
    EXPECT_EQ (button.getButtonText(), "start");

    // Deletes the counter, so nothing may read it past this line.
    button.setCachedComponentImage (nullptr);
}

TEST_F (VozizButtonTest, FontNameAndStyleTakeEffectAtTheNextPaintOnly)
{
    button.setVisible (true);
    auto* counter = new RepaintCounter();
    button.setCachedComponentImage (counter);
    counter->repaints = 0;

    button.setFontName ("SimHei");
    button.setFontStyle (juce::Font::bold);

    // The setters store the values and leave the repaint to the caller, so a visible button keeps
    // its old look until something else repaints it.
    EXPECT_EQ (counter->repaints, 0);
    EXPECT_EQ (button.getFontName(), "SimHei");
    EXPECT_EQ (button.getFontStyle(), juce::Font::bold);

    button.setCachedComponentImage (nullptr);
}

TEST_F (VozizButtonTest, ABoxNotLargerThanTheEdgeGetsNoFaceOrBevel)
{
    struct Case
    {
        float w, h;
        bool drawn;
    };

    // Either side alone can prevent the drawing: 2.5 is still too small and 2.6 is enough,
    // whichever of width and height it is.
    for (const auto c : { Case { 2.5f, 10.0f, false }, Case { 10.0f, 2.5f, false }, Case { 1.0f, 1.0f, false },
                          Case { 2.6f, 10.0f, true }, Case { 10.0f, 2.6f, true } })
    {
        auto image = transparentImage (12, 12);
        {
            juce::Graphics g (image);
            BtnLookAndFeel::drawBevelledBox (g, 0.5f, 0.5f, c.w, c.h, faceColour, BtnLookAndFeel::edgeThickness,
                                             -1.0f, true, true, true, true, false);
        }

        EXPECT_EQ (! inkBounds (image).isEmpty(), c.drawn) << c.w << " x " << c.h;
    }

    // A button 2 wide leaves 1.8 after its indents: nothing of the box is drawn.
    button.setButtonText ({});
    button.setSize (2, 20);
    EXPECT_TRUE (inkBounds (render (juce::Button::buttonNormal)).isEmpty());

    // One pixel more leaves 2.8 after the same indents, which is past the 2.6 drawn above.
    button.setSize (3, 20);
    EXPECT_FALSE (inkBounds (render (juce::Button::buttonNormal)).isEmpty());
}

TEST_F (VozizButtonTest, FreeEdgesRoundTheCorners)
{
    button.setButtonText ({});
    button.setConnectedEdges (0);
    button.setSize (40, 40);
    const auto image = render (juce::Button::buttonNormal);

    // A square box with no connected edge becomes a circle, light on the left.
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
    // The centre of pixel (2, 2) lies 17.5 from the middle on each axis, about 24.7 in all, which
    // is outside a radius of 20.
    EXPECT_EQ (image.getPixelAt (2, 2).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (37, 37).getAlpha(), 0);
    // Exact colours need a fully covered pixel, so the probes sit one pixel in from the
    // anti-aliased rim.
    EXPECT_EQ (argbAt (image, 1, 20), white);
    EXPECT_EQ (argbAt (image, 38, 20), black);
}
