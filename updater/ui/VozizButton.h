#pragma once

#include "BtnLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/*  The updater's push button: a flat bevelled box drawn by its own BtnLookAndFeel,
    with a dark caption in a typeface and style that the owner chooses. The caption
    moves one pixel right and down while the button is held down.
*/
class VozizButton final : public juce::Button
{
public:
    explicit VozizButton (const juce::String& buttonName);
    ~VozizButton() override;

    /** Sets the caption; an unchanged caption is only repainted. */
    void setText (const juce::String& newText);

    void setFontName (const juce::String& newFontName);
    void setFontStyle (int newFontStyle);

    const juce::String& getFontName() const noexcept { return fontName; }
    int getFontStyle() const noexcept { return fontStyle; }

    /** The caption's font for a button of the given height. */
    juce::Font getCaptionFont (int buttonHeight) const;

protected:
    void paintButton (juce::Graphics&, bool isMouseOverButton, bool isButtonDown) override;

private:
    std::unique_ptr<BtnLookAndFeel> ownLookAndFeel;
    int textJustification = juce::Justification::centred;
    juce::String fontName = juce::Font::getDefaultSansSerifFontName();
    int fontStyle = juce::Font::plain;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VozizButton)
};
