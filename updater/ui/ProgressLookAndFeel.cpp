/*
 * Paints the progress bar in layers, first the background, then the gradient bar cut to the
 * progress, and last the centred text, so that the text stays readable over both.
 */
#include "ProgressLookAndFeel.h"

#include <cmath>

namespace
{
const juce::Colour gradientTopColour { 0xFFA7A7A7 };
const juce::Colour gradientMiddleColour { 0xFF646464 };
const juce::Colour gradientBottomColour { 0xFF6C6C6C };
const juce::Colour textColour { 0xFFFFFFFF };

constexpr int barInset = 2;
constexpr float textHeightRatio = 0.8f;
}

void ProgressLookAndFeel::drawProgressBar (juce::Graphics& g, juce::ProgressBar& progressBar, int width, int height,
                                           double progress, const juce::String& textToShow)
{
    g.fillAll (progressBar.findColour (juce::ProgressBar::backgroundColourId));

    const auto inset = (float) barInset;
    // Both end points share the same x, so the colours run from top to bottom and do not shift as
    // the bar grows.
    juce::ColourGradient gradient (gradientTopColour, inset, inset,
                                   gradientBottomColour, inset, (float) (height - 2 * barInset), false);
    gradient.addColour (0.0, gradientTopColour);
    gradient.addColour (0.5, gradientMiddleColour);
    gradient.addColour (1.0, gradientBottomColour);

    // No animation for an unknown amount: below 0 is empty and above 1 is full.
    const auto fullWidth = width - 2 * barInset;
    // NaN compares false against both limits and would pass through jlimit, so it is turned into 0
    // first. At a width of 104 the full bar is 100: progress 0.25 gives 25, -1 gives 0 and 1.5
    // gives 100.
    const auto fraction = std::isnan (progress) ? 0.0 : progress;
    const auto barWidth = juce::jlimit (0.0, (double) juce::jmax (0, fullWidth), fullWidth * fraction);

    g.setGradientFill (gradient);
    g.fillRect (juce::Rectangle<float> (inset, inset, (float) barWidth, (float) (height - 2 * barInset)));

    if (textToShow.isNotEmpty())
    {
        g.setColour (textColour);
        auto font = g.getCurrentFont();
        font.setHeight (textHeightRatio * (float) height);
        font.setStyleFlags (juce::Font::plain);
        g.setFont (font);
        g.drawText (textToShow, 0, 0, width, height, juce::Justification::centred, false);
    }
}
