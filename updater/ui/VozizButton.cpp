/*
 * Draws a push button in two layers, the background through a look-and-feel that the button owns
 * and then the caption on top. The setters only store the typeface and style; the caption font is
 * built from them at each paint, with a size that follows the button's height.
 */
#include "VozizButton.h"

namespace
{
const juce::Colour captionColour { 0xFF101010 };
const juce::Colour defaultButtonColour { 0xFF000000 };

constexpr int allEdgesConnected = juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight
    | juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom;

constexpr float captionHeightRatio = 0.8f;
// The cap takes over above a height of 16.25: a 15 pixel button gets a 12 point high caption, a 20
// pixel one gets 13 instead of 16.
constexpr float maximumCaptionHeight = 13.0f;
constexpr int captionInset = 4;
constexpr int pressedShift = 1;
constexpr float minimumCaptionHorizontalScale = 0.7f;
}

VozizButton::VozizButton (const juce::String& buttonName)
    : juce::Button (buttonName),
      ownLookAndFeel (std::make_unique<BtnLookAndFeel>())
{
    // setLookAndFeel does not take ownership; the unique_ptr member keeps the object alive.
    setLookAndFeel (ownLookAndFeel.get());
    setColour (juce::TextButton::buttonColourId, defaultButtonColour);
    setColour (juce::TextButton::buttonOnColourId, defaultButtonColour);
    setConnectedEdges (allEdgesConnected);
}

VozizButton::~VozizButton()
{
    // The look-and-feel must not be in use when it goes.
    setLookAndFeel (nullptr);
}

void VozizButton::setText (const juce::String& newText)
{
    // setButtonText does nothing when the text is unchanged, so the repaint has to be requested
    // here.
    if (getButtonText() == newText)
        repaint();
    else
        setButtonText (newText);
}

void VozizButton::setFontName (const juce::String& newFontName)
{
    // No repaint is requested, so a new typeface shows at the next paint; calling setText
    // afterwards brings that about.
    fontName = newFontName;
}

void VozizButton::setFontStyle (int newFontStyle)
{
    fontStyle = newFontStyle;
}

juce::Font VozizButton::getCaptionFont (int buttonHeight) const
{
    return juce::Font (fontName, juce::jmin (captionHeightRatio * (float) buttonHeight, maximumCaptionHeight), fontStyle);
}

void VozizButton::paintButton (juce::Graphics& g, bool isMouseOverButton, bool isButtonDown)
{
    const auto colourId = getToggleState() ? juce::TextButton::buttonOnColourId
                                           : juce::TextButton::buttonColourId;

    getLookAndFeel().drawButtonBackground (g, *this, findColour (colourId), isMouseOverButton, isButtonDown);

    g.setFont (getCaptionFont (getHeight()));
    g.setColour (captionColour);

    // Only the origin shifts: on a 100 by 20 button the 92 by 12 text area moves from (4, 4) to
    // (5, 5), so pressing never refits the caption.
    const auto inset = isButtonDown ? captionInset + pressedShift : captionInset;
    g.drawFittedText (getButtonText(), inset, inset,
                      getWidth() - 2 * captionInset, getHeight() - 2 * captionInset,
                      juce::Justification (textJustification), 1, minimumCaptionHorizontalScale);
}
