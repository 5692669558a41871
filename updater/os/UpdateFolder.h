#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// A folder that update files are read from, reached the way the system names
// it: on Linux through a descriptor of the folder opened once, so that a
// folder name that is not valid text, or a path longer than the system takes
// in one call, still works; on Windows through the folder's path.
class UpdateFolder final
{
public:
    // The folder that holds the running executable, opened at the first call.
    // A program started by a relative name is found relative to the working
    // directory it started in, so the first call belongs at start-up.
    static const UpdateFolder& ofExecutable();

    explicit UpdateFolder (const juce::File& folder);
    ~UpdateFolder();

    bool isOpen() const;

    // Reads the regular file of this name whole into contents. False, with
    // contents empty, when there is no such file; when the name is a folder, a
    // pipe, a device or anything else that is not a regular file (refused
    // without blocking and without reading); when the file is longer than
    // maxLength; and when it cannot be read whole or changes length meanwhile.
    bool readFile (const char* name, size_t maxLength, std::vector<uint8_t>& contents) const;

private:
    // What the system names the folder by: its open descriptor on Linux, its
    // path on Windows.
    struct Location;
    explicit UpdateFolder (std::unique_ptr<Location> opened);
    const std::unique_ptr<Location> location;

    UpdateFolder (const UpdateFolder&) = delete;
    UpdateFolder& operator= (const UpdateFolder&) = delete;
};
