#include "os/InstalledFaceTypeface.h"

// Only the Linux font lookup opens faces itself; elsewhere the framework's
// system fonts serve and this class is never asked for one.
struct InstalledFaceTypeface::Face
{
};

juce::Typeface::Ptr InstalledFaceTypeface::open (const juce::File&, int, const juce::String&, const juce::String&)
{
    return nullptr;
}

InstalledFaceTypeface::InstalledFaceTypeface (std::unique_ptr<Face> openedFace) : face (std::move (openedFace)) {}
InstalledFaceTypeface::~InstalledFaceTypeface() = default;
bool InstalledFaceTypeface::hasGlyphFor (juce::juce_wchar) const { return false; }
bool InstalledFaceTypeface::loadGlyphIfPossible (juce::juce_wchar) { return false; }
