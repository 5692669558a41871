#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/*  The language combo box's look: every language name of the popup list is drawn
    with that language's typeface as the fallback, so that a name in a script the
    popup font lacks still shows in its own script, and the box shows the selected
    name in the selected language's typeface.
*/
class LangLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    LangLookAndFeel() = default;

    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area,
                            bool isSeparator, bool isActive, bool isHighlighted,
                            bool isTicked, bool hasSubMenu,
                            const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColourToUse) override;

    juce::Font getComboBoxFont (juce::ComboBox&) override;

#if JUCE_WINDOWS
    // Under Wine the list opens inside the main window (see WineWorkarounds.h).
    juce::Component* getParentComponentForMenuOptions (const juce::PopupMenu::Options&) override;
#endif

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LangLookAndFeel)
};
