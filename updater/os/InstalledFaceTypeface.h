#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>

/*  A typeface read from one face of an installed font file, collections (.ttc,
    .otc) included, which the framework's own font list does not open on Linux.
    A character that the face lacks gets no glyph at all, rather than the face's
    "missing glyph" box, so that the framework draws it with the fallback typeface
    (Font::setFallbackFontName) instead.

    Glyphs are loaded on first use, on the thread that draws (the message thread).
*/
class InstalledFaceTypeface final : public juce::CustomTypeface
{
public:
    /** Null when the file cannot be opened as a scalable face. */
    static juce::Typeface::Ptr open (const juce::File& fontFile, int faceIndex,
                                     const juce::String& familyName, const juce::String& styleName);

    ~InstalledFaceTypeface() override;

    /** True when the face has its own glyph for the character. */
    bool hasGlyphFor (juce::juce_wchar character) const;

protected:
    bool loadGlyphIfPossible (juce::juce_wchar character) override;

private:
    struct Face;
    explicit InstalledFaceTypeface (std::unique_ptr<Face>);

    std::unique_ptr<Face> face;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstalledFaceTypeface)
};
