#pragma once

// Helpers for tests that draw: the framework's GUI set-up without a display, a
// software context that also records the glyphs it draws, and pixel access.

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace guitest
{
inline juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

// Without DISPLAY the framework connects to ":0.0" when it sets up the desktop;
// drawing into images needs no display, so keep these tests away from whatever
// X server happens to run there (and from its going away mid-test).
struct NoDefaultDisplay
{
    NoDefaultDisplay()
    {
#if JUCE_LINUX || JUCE_BSD
        if (std::getenv ("DISPLAY") == nullptr)
            setenv ("DISPLAY", ":65535", 0);
#endif
    }
};

class GuiTest : public ::testing::Test
{
protected:
    NoDefaultDisplay noDefaultDisplay;
    juce::ScopedJuceInitialiser_GUI gui;
};

struct DrawnGlyph
{
    int glyph;
    juce::Font font;
    juce::Point<float> position;
    juce::String fallbackFontName;
};

// Draws like the framework's software renderer and notes each glyph with the
// font it is drawn in and the fallback typeface at that moment.
class RecordingContext final : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    explicit RecordingContext (const juce::Image& target) : juce::LowLevelGraphicsSoftwareRenderer (target) {}

    void drawGlyph (int glyphNumber, const juce::AffineTransform& t) override
    {
        glyphs.push_back ({ glyphNumber, getFont(), { t.getTranslationX(), t.getTranslationY() }, juce::Font::getFallbackFontName() });
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyphNumber, t);
    }

    std::vector<DrawnGlyph> glyphs;
};

inline juce::Image transparentImage (int width, int height)
{
    return juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}

inline juce::uint32 argbAt (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getARGB();
}

// Pixels that anything was drawn on.
inline juce::Rectangle<int> inkBounds (const juce::Image& image)
{
    juce::Rectangle<int> bounds;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                bounds = bounds.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                          : bounds.getUnion ({ x, y, 1, 1 });

    return bounds;
}

inline bool sameImages (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return a.getBounds() == b.getBounds();
}
} // namespace guitest
