/*
 * Draws the popup list's items and picks the combo box's font, taking language names and typeface
 * names from TxtLoader. An item is matched to its language by its text, since drawing receives no
 * item id, while the box goes by its selected id. For each item the process-wide fallback typeface
 * is saved, switched to the matching language's and restored once the item is drawn. On Windows
 * the parent component of the menu can be replaced as well.
 */
#include "LangLookAndFeel.h"

#include "TextId.h"
#include "TxtLoader.h"

#if JUCE_WINDOWS
#include "os/WineWorkarounds.h"
#endif

namespace
{
const juce::Colour highlightedBackgroundColour { 0xFF000040 };
// A faint dark line with a lighter one a pixel below it makes the separator look engraved.
const juce::Colour separatorUpperColour { 0x33000000 };
const juce::Colour separatorLowerColour { 0x66FFFFFF };

constexpr float separatorInset = 5.5f;
constexpr float inactiveOpacity = 0.3f;
constexpr float itemHeightPerFontHeight = 1.3f;
constexpr int rightBorder = 4;
// Text too wide for its item is squeezed to 70 percent of its width at most before it is cut
// short.
constexpr float minimumItemHorizontalScale = 0.7f;
constexpr float shortcutHeightRatio = 0.75f;
constexpr float shortcutHorizontalScale = 0.95f;
constexpr float arrowHeightPerAscent = 0.6f;
constexpr float arrowInsetPerItemHeight = 0.6f;
constexpr float arrowWidthPerHeight = 0.6f;

constexpr float comboBoxFontHeightRatio = 0.85f;
constexpr float maximumComboBoxFontHeight = 15.0f;

// The framework's fallback typeface is process-wide; an item borrows it for
// the time it is drawn and gives it back however drawing ends.
class ScopedFallbackFontName
{
public:
    ScopedFallbackFontName() : saved (juce::Font::getFallbackFontName()) {}
    ~ScopedFallbackFontName() { juce::Font::setFallbackFontName (saved); }

private:
    const juce::String saved;

    JUCE_DECLARE_NON_COPYABLE (ScopedFallbackFontName)
};

// Leaves the fallback as it is when the text names no language. The comparison ignores case, and
// the first match in index order wins.
void useTypefaceOfLanguageNamed (const juce::String& itemText)
{
    auto* texts = TxtLoader::getInstance();

    for (int language = 0; language < numLanguages; ++language)
    {
        if (itemText.equalsIgnoreCase (texts->getLanguageName (language)))
        {
            juce::Font::setFallbackFontName (texts->getFontName (language));
            return;
        }
    }
}
}

void LangLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                         bool isSeparator, bool isActive, bool isHighlighted,
                                         bool isTicked, bool hasSubMenu,
                                         const juce::String& text, const juce::String& shortcutKeyText,
                                         const juce::Drawable* icon, const juce::Colour* textColourToUse)
{
    // Restores the origin, colour and font on every way out, the early return for separators
    // included. After setOrigin the coordinates below count from the item's top left corner.
    const juce::Graphics::ScopedSaveState savedState (g);
    g.setOrigin (area.getPosition());

    const auto width = area.getWidth();
    const auto height = area.getHeight();
    const auto halfHeight = 0.5f * (float) height;

    if (isSeparator)
    {
        g.setColour (separatorUpperColour);
        g.drawLine (separatorInset, halfHeight, (float) width - separatorInset, halfHeight);
        g.setColour (separatorLowerColour);
        g.drawLine (separatorInset, halfHeight + 1.0f, (float) width - separatorInset, halfHeight + 1.0f);
        return;
    }

    // A colour given for the item counts only while it is not highlighted; the highlight brings
    // its own text colour.
    const auto textColour = textColourToUse != nullptr ? *textColourToUse
                                                       : findColour (juce::PopupMenu::textColourId);

    if (isHighlighted)
    {
        g.setColour (highlightedBackgroundColour);
        g.fillRect (1, 1, width - 2, height - 2);
        g.setColour (findColour (juce::PopupMenu::highlightedTextColourId));
    }
    else
    {
        g.setColour (textColour);
    }

    // Must follow the colour choice above, because setting a colour afterwards would bring back
    // full opacity.
    if (! isActive)
        g.setOpacity (inactiveOpacity);

    // Has to be constructed before the switch on the next line, or it would save the item's
    // typeface instead of the previous one. It lives until the method returns, so all the text
    // below is covered.
    const ScopedFallbackFontName fallbackForThisItem;
    useTypefaceOfLanguageNamed (text);

    auto font = getPopupMenuFont();
    // Caps the font so that a line fits the item: 26 pixels of height allow a font height of 20,
    // and a smaller popup font stays unchanged.
    const auto maximumFontHeight = (float) height / itemHeightPerFontHeight;

    if (font.getHeight() > maximumFontHeight)
        font.setHeight (maximumFontHeight);

    g.setFont (font);

    // This column is kept free for the icon or tick even when there is neither, so that the names
    // line up. An item 26 pixels high reserves 32, as the integer division drops the half.
    const auto leftBorder = (height * 5) / 4;

    if (icon != nullptr)
    {
        icon->drawWithin (g, juce::Rectangle<int> (2, 1, leftBorder - 4, height - 2).toFloat(),
                          juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
    }
    else if (isTicked)
    {
        const auto tick = getTickShape (1.0f);
        const auto ascent = font.getAscent();
        const juce::Rectangle<float> tickArea (2.0f, halfHeight - ascent / 2.0f, (float) (leftBorder - 4), ascent);
        g.fillPath (tick, tick.getTransformToScaleToFit (tickArea, true));
    }

    g.drawFittedText (text, leftBorder, 0, width - leftBorder - rightBorder, height,
                      juce::Justification::centredLeft, 1, minimumItemHorizontalScale);

    if (shortcutKeyText.isNotEmpty())
    {
        auto shortcutFont = font;
        shortcutFont.setHeight (shortcutFont.getHeight() * shortcutHeightRatio);
        shortcutFont.setHorizontalScale (shortcutHorizontalScale);
        g.setFont (shortcutFont);
        g.drawText (shortcutKeyText, leftBorder, 0, width - leftBorder - 2 * rightBorder, height,
                    juce::Justification::centredRight, true);
    }

    if (hasSubMenu)
    {
        // Measured on the popup font before any capping. In an item 200 wide and 26 high the
        // arrow's base stands at x = 184.4, with its tip to the right.
        const auto arrowHeight = arrowHeightPerAscent * getPopupMenuFont().getAscent();
        const auto x = (float) width - arrowInsetPerItemHeight * (float) height;

        juce::Path arrow;
        arrow.addTriangle (x, halfHeight - arrowHeight / 2.0f,
                           x, halfHeight + arrowHeight / 2.0f,
                           x + arrowWidthPerHeight * arrowHeight, halfHeight);
        g.fillPath (arrow);
    }
}

juce::Font LangLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    // An item id is its language index + 1; no selection (id 0) gives no name.
    const auto& typefaceName = TxtLoader::getInstance()->getFontName (box.getSelectedId() - 1);
    // A box 16 pixels high gets a font height of 13.6; one of 24 would get 20.4 and is held at 15.
    const auto height = juce::jmin (comboBoxFontHeightRatio * (float) box.getHeight(), maximumComboBoxFontHeight);

    return juce::Font (typefaceName, height, juce::Font::plain);
}

#if JUCE_WINDOWS
// The Wine-specific parent takes precedence; a null result falls back to the framework's choice.
juce::Component* LangLookAndFeel::getParentComponentForMenuOptions (const juce::PopupMenu::Options& options)
{
    if (auto* parent = wineMenuParentFor (options))
        return parent;

    return LookAndFeel_V4::getParentComponentForMenuOptions (options);
}
#endif
