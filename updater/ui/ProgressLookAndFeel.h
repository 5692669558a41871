#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/*  Draws the transfer's progress bar: a grey bar, darker in the middle, on the
    bar's background colour, with the framework's percentage text in white.
*/
class ProgressLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    ProgressLookAndFeel() = default;

    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int width, int height,
                          double progress, const juce::String& textToShow) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressLookAndFeel)
};
