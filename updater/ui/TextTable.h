#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// Reader of the embedded text tables: UTF-8 with a byte-order mark line,
// ":"-markers that open sections, quoted entries with backslash escapes.
// Needs nothing but juce_core, so it runs without a message loop.

enum class TableSection
{
    none,    // before the first marker
    fontWin, // ":FONT_WIN"
    lang,    // ":LANG"
    str,     // ":STR"
    unread   // any other marker, e.g. ":FONT_MAC"
};

constexpr size_t TABLE_LINE_BUFFER_SIZE = 2048; // a line holds at most 2047 bytes

// Reads up to maxEntries entries of the wanted section into destination[0..],
// in the order in which they stand, and returns how many it took. Elements that
// receive no entry keep their value. Reading stops at ":EOF" or at the end of
// the data. A null pointer, a length of 0 or maxEntries <= 0 take nothing.
int parseTable (const void* data, size_t length, TableSection wanted, juce::String* destination, int maxEntries);

// Writes into text the entry text of one line (without its line end): the bytes
// between the first double quote and the next unescaped one (or the line's end),
// with \" \\ \n \r \t decoded and any other backslash copied. text always ends
// with a 0 byte when textCapacity > 0 and never takes more than textCapacity
// bytes. Returns the length of the text (a line without a double quote gives 0).
size_t unquoteEntry (const char* line, size_t lineLength, char* text, size_t textCapacity);
