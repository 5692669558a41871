/*
 * Ties reading of named files to one folder, the one holding the running executable when
 * ofExecutable is used. readFile turns down an empty name, a missing file or one over the caller's
 * limit, then loads the rest in one go. Whenever it returns false, contents is empty, so no caller
 * sees half a file.
 */
#include "os/UpdateFolder.h"

#include <memory>
#include <new>
#include <utility>

struct UpdateFolder::Location
{
    const juce::File path;
};

const UpdateFolder& UpdateFolder::ofExecutable()
{
    static const UpdateFolder folder (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory());
    return folder;
}

UpdateFolder::UpdateFolder (std::unique_ptr<Location> opened)
    : location (std::move (opened))
{
}

UpdateFolder::UpdateFolder (const juce::File& folder)
    : UpdateFolder (std::make_unique<Location> (Location { folder }))
{
}

UpdateFolder::~UpdateFolder() = default;

bool UpdateFolder::isOpen() const
{
    return location->path.isDirectory();
}

bool UpdateFolder::readFile (const char* name, size_t maxLength, std::vector<uint8_t>& contents) const
{
    contents.clear();

    if (name == nullptr || *name == '\0')
        return false;

    const auto file = location->path.getChildFile (name);

    if (! file.existsAsFile())
        return false;

    std::unique_ptr<juce::FileInputStream> stream (file.createInputStream());

    if (stream == nullptr || ! stream->openedOk())
        return false;

    const auto length = stream->getTotalLength();

    // Checked before the resize, so an oversized file costs no memory; exactly maxLength bytes
    // still pass.
    if (length < 0 || static_cast<unsigned long long> (length) > maxLength)
        return false;

    try
    {
        contents.resize (static_cast<size_t> (length));
    }
    catch (const std::bad_alloc&)
    {
        contents.clear();
        return false;
    }

    const auto wanted = static_cast<int> (length);

    // A short read, or bytes left after it, means the size no longer matches the length taken
    // above.
    if (stream->read (contents.data(), wanted) != wanted || ! stream->isExhausted())
    {
        contents.clear();
        return false;
    }

    return true;
}
