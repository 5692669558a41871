#pragma once

#include "os/FontMapper.h"

#include <juce_gui_basics/juce_gui_basics.h>

/*  The program's default look-and-feel: the framework's look, with the typefaces
    of the language list mapped to installed faces that draw each language in its
    own script (see FontMapper). The framework asks only the default
    look-and-feel for typefaces, the fallback typeface included, so this one must
    be made the default (LookAndFeel::setDefaultLookAndFeel) for as long as
    anything draws text, and stop being the default before it is deleted.

    It reads the typeface names from TxtLoader once, when it is constructed.
*/
class FontMappingLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    FontMappingLookAndFeel();

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    /** fontconfig's language tag for a language index; empty out of range. */
    static juce::String getLanguageTag (int language);

private:
    FontMapper fontMapper;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FontMappingLookAndFeel)
};
