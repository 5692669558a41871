/*
 * Turns a button's connected sides into insets and square corners, then paints the box in three
 * layers: the fill, the light edge and the dark edge. The framework enters through
 * drawButtonBackground, which derives the geometry and hands it to drawBevelledBox, a static
 * method that keeps no state between calls. A press swaps the two edge colours and leaves the
 * shape alone, and hovering is ignored.
 */
#include "BtnLookAndFeel.h"

#include "BevelPath.h"

namespace
{
const juce::Colour lightEdgeColour { 0xFFFFFFFF };
const juce::Colour darkEdgeColour { 0xFF000000 };

// A connected edge runs the bevel to the button's border, so that half of the
// stroke is clipped away; a free edge keeps the whole stroke inside.
constexpr float connectedIndent = 0.1f;
// A stroke lies half on each side of its path, so an inset of 1.25 for a thickness of 2.5 puts its
// outer rim exactly on the button's border.
constexpr float freeIndent = BtnLookAndFeel::edgeThickness * 0.5f;
constexpr float automaticCornerSize = -1.0f;

float indentFor (bool connected)
{
    return connected ? connectedIndent : freeIndent;
}
}

void BtnLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                           bool /*isMouseOverButton*/, bool isButtonDown)
{
    const auto left = indentFor (button.isConnectedOnLeft());
    const auto right = indentFor (button.isConnectedOnRight());
    const auto top = indentFor (button.isConnectedOnTop());
    const auto bottom = indentFor (button.isConnectedOnBottom());

    // With no side connected, a 100 by 30 button gives a box of 97.5 by 27.5 at (1.25, 1.25); the
    // negative corner size then becomes a radius of 13.75.
    drawBevelledBox (g, left, top,
                     (float) button.getWidth() - left - right,
                     (float) button.getHeight() - top - bottom,
                     backgroundColour, edgeThickness, automaticCornerSize,
                     button.isConnectedOnLeft(), button.isConnectedOnRight(),
                     button.isConnectedOnTop(), button.isConnectedOnBottom(),
                     isButtonDown);
}

void BtnLookAndFeel::drawBevelledBox (juce::Graphics& g, float x, float y, float w, float h,
                                      const juce::Colour& fillColour, float thickness, float cornerSize,
                                      bool flatOnLeft, bool flatOnRight, bool flatOnTop, bool flatOnBottom,
                                      bool pressed)
{
    if (w <= thickness || h <= thickness)
        return;

    const auto cs = cornerSize >= 0.0f ? cornerSize : juce::jmin (w / 2.0f, h / 2.0f);

    // A corner is round only when both sides that meet there are free, so a button connected on
    // its left gets two square left corners.
    const auto curveTopLeft = ! (flatOnLeft || flatOnTop);
    const auto curveTopRight = ! (flatOnRight || flatOnTop);
    const auto curveBottomLeft = ! (flatOnLeft || flatOnBottom);
    const auto curveBottomRight = ! (flatOnRight || flatOnBottom);

    juce::Path outline;
    buildOutlinePath (outline, x, y, w, h, cs, curveTopLeft, curveTopRight, curveBottomLeft, curveBottomRight);
    g.setColour (fillColour);
    g.fillPath (outline);

    const juce::PathStrokeType stroke (thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);

    juce::Path lightEdge;
    buildLightEdgePath (lightEdge, x, y, w, h, cs, curveTopLeft, curveTopRight, curveBottomLeft);
    g.setColour (pressed ? darkEdgeColour : lightEdgeColour);
    g.strokePath (lightEdge, stroke);

    // Drawn last, so it covers the light edge where the two meet.
    juce::Path darkEdge;
    buildDarkEdgePath (darkEdge, x, y, w, h, cs, curveTopRight, curveBottomLeft, curveBottomRight);
    g.setColour (pressed ? lightEdgeColour : darkEdgeColour);
    g.strokePath (darkEdge, stroke);
}
