#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/*  Draws a VozizButton's face: a flat box in the button's colour with a bevel,
    light on the left and upper edges and dark on the right and lower edges,
    swapped while the button is held down.
*/
class BtnLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    static constexpr float edgeThickness = 2.5f;

    BtnLookAndFeel() = default;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool isMouseOverButton, bool isButtonDown) override;

    /** Fills the box and strokes its two bevel edges; a box not larger than the edge
        thickness in either direction gets nothing. A negative cornerSize rounds the
        curved corners by half the shorter side. */
    static void drawBevelledBox (juce::Graphics&, float x, float y, float w, float h,
                                 const juce::Colour& fillColour, float thickness, float cornerSize,
                                 bool flatOnLeft, bool flatOnRight, bool flatOnTop, bool flatOnBottom,
                                 bool pressed);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BtnLookAndFeel)
};
