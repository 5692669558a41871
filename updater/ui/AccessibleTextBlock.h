#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// A painted text block as a screen reader sees it: an invisible component over
// the block's area whose accessibility handler reports the text as static
// text. Its owner paints the text; this draws nothing and lets clicks through.
class AccessibleTextBlock final : public juce::Component
{
public:
    AccessibleTextBlock();

    // Shows the block with this text over this area; a changed text is
    // announced to a screen reader that is listening.
    void show (const juce::String& text, juce::Rectangle<int> area);

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AccessibleTextBlock)
};
