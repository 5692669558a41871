/*
 * Keeps the text as the component's title, which the static-text accessibility handler reads out,
 * and announces it only when it changes.
 */
#include "AccessibleTextBlock.h"

AccessibleTextBlock::AccessibleTextBlock()
{
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
}

void AccessibleTextBlock::show (const juce::String& text, juce::Rectangle<int> area)
{
    // Compared before setTitle overwrites the old text, so repeated calls with the same text stay
    // silent.
    const bool changed = text != getTitle();
    setTitle (text);
    setBounds (area);
    setVisible (true);

    // The handler exists only while the component is on screen and accessible.
    if (changed)
        if (auto* handler = getAccessibilityHandler())
            handler->notifyAccessibilityEvent (juce::AccessibilityEvent::titleChanged);
}

std::unique_ptr<juce::AccessibilityHandler> AccessibleTextBlock::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::staticText);
}
