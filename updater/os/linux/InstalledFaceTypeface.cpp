/*
 * Turns one face of an installed font file into a framework typeface whose glyphs are loaded on
 * demand. open() starts a FreeType library, opens the face, checks that outlines and a Unicode
 * charmap are available, and hands both handles to the new typeface. After that,
 * loadGlyphIfPossible() looks up one character at a time and has FreeType walk its outline through
 * the callbacks below, which build a path by way of an OutlineSink. Every length is scaled by
 * unitsToHeightOne(), so outlines, advances and ascent agree.
 */
#include "os/InstalledFaceTypeface.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

//==============================================================================
struct InstalledFaceTypeface::Face
{
    // The face goes first: FT_Done_FreeType also destroys the faces of its library, so the other
    // order would release the face twice.
    ~Face()
    {
        if (face != nullptr)
            FT_Done_Face (face);

        if (library != nullptr)
            FT_Done_FreeType (library);
    }

    FT_Library library = nullptr;
    FT_Face face = nullptr;
};

namespace
{
// Glyph outlines come in font units with y pointing up; the framework wants
// them scaled to a height of 1 (ascent + descent) with y pointing down.
struct OutlineSink
{
    juce::Path& path;
    float scale;
    // True once a contour has been started and not yet closed.
    bool open = false;

    juce::Point<float> toPoint (const FT_Vector* v) const
    {
        return { scale * (float) v->x, -scale * (float) v->y };
    }
};

// FreeType reports the start of each contour but not its end, so a new start closes the contour
// before it. The last one is closed by loadGlyphIfPossible(). A callback that returned non-zero
// would stop the walk.
int moveTo (const FT_Vector* to, void* user)
{
    auto& sink = *static_cast<OutlineSink*> (user);

    if (sink.open)
        sink.path.closeSubPath();

    sink.path.startNewSubPath (sink.toPoint (to));
    sink.open = true;
    return 0;
}

int lineTo (const FT_Vector* to, void* user)
{
    auto& sink = *static_cast<OutlineSink*> (user);
    sink.path.lineTo (sink.toPoint (to));
    return 0;
}

int conicTo (const FT_Vector* control, const FT_Vector* to, void* user)
{
    auto& sink = *static_cast<OutlineSink*> (user);
    sink.path.quadraticTo (sink.toPoint (control), sink.toPoint (to));
    return 0;
}

int cubicTo (const FT_Vector* control1, const FT_Vector* control2, const FT_Vector* to, void* user)
{
    auto& sink = *static_cast<OutlineSink*> (user);
    sink.path.cubicTo (sink.toPoint (control1), sink.toPoint (control2), sink.toPoint (to));
    return 0;
}

// The descender is normally negative, so subtracting it adds the part below the baseline: 1900 and
// -500 give 2400 units and a factor of 1/2400. Zero marks a face without a usable height, which
// open() refuses.
float unitsToHeightOne (FT_Face face)
{
    const auto extent = face->ascender - face->descender;
    return extent > 0 ? 1.0f / (float) extent : 0.0f;
}
}

//==============================================================================
juce::Typeface::Ptr InstalledFaceTypeface::open (const juce::File& fontFile, int faceIndex,
                                                 const juce::String& familyName, const juce::String& styleName)
{
    auto face = std::make_unique<Face>();

    if (FT_Init_FreeType (&face->library) != 0)
    {
        face->library = nullptr;
        return nullptr;
    }

    if (FT_New_Face (face->library, fontFile.getFullPathName().toRawUTF8(), faceIndex, &face->face) != 0)
    {
        face->face = nullptr;
        return nullptr;
    }

    if (! FT_IS_SCALABLE (face->face) || unitsToHeightOne (face->face) <= 0.0f
        || FT_Select_Charmap (face->face, FT_ENCODING_UNICODE) != 0)
        return nullptr;

    // Must be computed before the face is moved into the typeface below; afterwards the local
    // pointer is null. With 1900 and -500 the ascent is about 0.79.
    const auto ascent = (float) face->face->ascender * unitsToHeightOne (face->face);

    juce::Typeface::Ptr typeface (new InstalledFaceTypeface (std::move (face)));
    static_cast<InstalledFaceTypeface*> (typeface.get())->setCharacteristics (familyName, styleName, ascent, L' ');
    return typeface;
}

InstalledFaceTypeface::InstalledFaceTypeface (std::unique_ptr<Face> openedFace)
    : face (std::move (openedFace))
{
}

InstalledFaceTypeface::~InstalledFaceTypeface() = default;

bool InstalledFaceTypeface::hasGlyphFor (juce::juce_wchar character) const
{
    return FT_Get_Char_Index (face->face, (FT_ULong) character) != 0;
}

bool InstalledFaceTypeface::loadGlyphIfPossible (juce::juce_wchar character)
{
    const auto glyphIndex = FT_Get_Char_Index (face->face, (FT_ULong) character);

    // Index 0 is the face's "missing glyph" box; leaving the character unknown lets
    // the fallback typeface draw it.
    if (glyphIndex == 0)
        return false;

    // Without scaling, FreeType needs no size set on the face and delivers plain font units, which
    // is what the sink's factor expects.
    if (FT_Load_Glyph (face->face, glyphIndex, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM | FT_LOAD_NO_HINTING) != 0
        || face->face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return false;

    const auto scale = unitsToHeightOne (face->face);
    juce::Path glyphPath;
    OutlineSink sink { glyphPath, scale };

    FT_Outline_Funcs funcs {};
    funcs.move_to = moveTo;
    funcs.line_to = lineTo;
    funcs.conic_to = conicTo;
    funcs.cubic_to = cubicTo;

    if (FT_Outline_Decompose (&face->face->glyph->outline, &funcs, &sink) != 0)
        return false;

    if (sink.open)
        glyphPath.closeSubPath();

    // The advance is in font units too, so the same factor applies. A space has no contours but is
    // still added, with an empty path and its width.
    addGlyph (character, glyphPath, (float) face->face->glyph->metrics.horiAdvance * scale);
    return true;
}
