// Feeds arbitrary bytes to the PE version reader, both as a whole image and,
// when the first byte is odd, as a version block of its own, and queries the
// keys the library asks for.
#include "common/PeVersionResource.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
const char* const subBlocks[] = {
    "\\StringFileInfo\\040904B0\\ProductVersion",
    "\\StringFileInfo\\04090000\\ProductVersion",
    "\\VarFileInfo\\Translation",
    "\\",
};

constexpr size_t TEXT_SIZE = 256;

void queryAll (const uint8_t* block, size_t size)
{
    for (const char* subBlock : subBlocks)
    {
        char text[TEXT_SIZE + 1];
        text[TEXT_SIZE] = 0x5A;
        const bool found = QueryVersionText (block, size, subBlock, text, TEXT_SIZE);
        const size_t length = strnlen (text, TEXT_SIZE);

        // Terminated inside the buffer, never past it, and empty exactly when nothing was found.
        if (length >= TEXT_SIZE || text[TEXT_SIZE] != 0x5A || found != (length > 0))
            std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    // An exact-size copy, so that any read past the end is caught.
    const std::vector<uint8_t> bytes (data + 1, data + size);

    if ((data[0] & 1) != 0)
    {
        queryAll (bytes.data(), bytes.size());
        return 0;
    }

    size_t offset = 0, length = 0;

    if (FindPeVersionResource (bytes.data(), bytes.size(), offset, length))
    {
        if (length == 0 || offset > bytes.size() || length > bytes.size() - offset)
            std::abort();

        const std::vector<uint8_t> block (bytes.begin() + static_cast<long> (offset),
                                          bytes.begin() + static_cast<long> (offset + length));
        queryAll (block.data(), block.size());
    }

    return 0;
}
