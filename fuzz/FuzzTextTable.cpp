// Feeds arbitrary bytes to the text-table reader as a whole table, for each
// section a reader asks for, and to the entry extractor as one line.
#include "ui/TextTable.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{
constexpr int MAX_ENTRIES = 22;
constexpr char GUARD = 0x5A;

void readSection (const std::vector<char>& table, TableSection section)
{
    juce::String entries[MAX_ENTRIES + 1];
    entries[MAX_ENTRIES] = "guard";

    const int taken = parseTable (table.data(), table.size(), section, entries, MAX_ENTRIES);

    if (taken < 0 || taken > MAX_ENTRIES || entries[MAX_ENTRIES] != "guard")
        std::abort();

    for (int i = 0; i < taken; ++i)
    {
        // Every text comes from one line of at most 2047 bytes, and the
        // decoded string is well-formed whatever the input held.
        if (entries[i].length() >= static_cast<int> (TABLE_LINE_BUFFER_SIZE)
            || ! juce::CharPointer_UTF8::isValidString (entries[i].toRawUTF8(), static_cast<int> (entries[i].getNumBytesAsUTF8())))
        {
            std::abort();
        }
    }
}

void extractEntry (const std::vector<char>& line, size_t capacity)
{
    std::vector<char> text (capacity + 1, GUARD);
    const auto length = unquoteEntry (line.data(), line.size(), text.data(), capacity);

    if (capacity == 0)
    {
        if (length != 0 || text[0] != GUARD)
            std::abort();

        return;
    }

    if (length >= capacity || length > line.size() || text[length] != 0 || text[capacity] != GUARD)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Exact-size copies, so that any read past the end is caught.
    const std::vector<char> table (data, data + size);

    for (const auto section : { TableSection::fontWin, TableSection::lang, TableSection::str })
        readSection (table, section);

    if (size > 0)
        extractEntry (std::vector<char> (data + 1, data + size), data[0] % 64);

    return 0;
}
