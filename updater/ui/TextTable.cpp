#include "TextTable.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace
{
constexpr size_t MAX_LINE_LENGTH = TABLE_LINE_BUFFER_SIZE - 1;

//==============================================================================
// Length of the well-formed UTF-8 sequence at bytes[0], or 0 when it is not one
// (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short).
size_t wellFormedSequenceLength (const unsigned char* bytes, size_t available)
{
    const auto lead = bytes[0];

    if (lead < 0x80)
        return 1;

    size_t length = 0;
    unsigned char secondMin = 0x80, secondMax = 0xBF;

    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead == 0xE0)
    {
        length = 3;
        secondMin = 0xA0;
    }
    else if (lead == 0xED)
    {
        length = 3;
        secondMax = 0x9F;
    }
    else if (lead >= 0xE1 && lead <= 0xEF)
        length = 3;
    else if (lead == 0xF0)
    {
        length = 4;
        secondMin = 0x90;
    }
    else if (lead == 0xF4)
    {
        length = 4;
        secondMax = 0x8F;
    }
    else if (lead >= 0xF1 && lead <= 0xF3)
        length = 4;
    else
        return 0;

    if (available < length || bytes[1] < secondMin || bytes[1] > secondMax)
        return 0;

    for (size_t i = 2; i < length; ++i)
        if ((bytes[i] & 0xC0) != 0x80)
            return 0;

    return length;
}

// The tables are UTF-8, but a damaged one must not reach the framework's decoder
// (which assumes well-formed input): each byte that starts no well-formed
// sequence becomes U+FFFD.
juce::String decodeUtf8 (const char* text, size_t length)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (text);
    bool wellFormed = true;

    for (size_t i = 0; i < length && wellFormed;)
    {
        const auto sequence = wellFormedSequenceLength (bytes + i, length - i);
        wellFormed = sequence != 0;
        i += sequence;
    }

    if (wellFormed)
        return juce::String::fromUTF8 (text, static_cast<int> (length));

    static const char replacementCharacter[] = "\xEF\xBF\xBD";
    std::string repaired;
    repaired.reserve (length * 3);

    for (size_t i = 0; i < length;)
    {
        const auto sequence = wellFormedSequenceLength (bytes + i, length - i);

        if (sequence == 0)
        {
            repaired.append (replacementCharacter);
            ++i;
        }
        else
        {
            repaired.append (text + i, sequence);
            i += sequence;
        }
    }

    return juce::String::fromUTF8 (repaired.data(), static_cast<int> (repaired.size()));
}

//==============================================================================
bool lineContains (const char* line, const char* word)
{
    return std::strstr (line, word) != nullptr;
}

// Marker words are tested in a fixed order, so a marker naming several
// sections opens the first of them.
TableSection sectionOfMarker (const char* line)
{
    if (lineContains (line, "FONT_WIN"))
        return TableSection::fontWin;

    if (lineContains (line, "LANG"))
        return TableSection::lang;

    if (lineContains (line, "STR"))
        return TableSection::str;

    return TableSection::unread;
}

// Copies the line that starts at data[position] into line (cut to the buffer,
// and at a 0 byte, as a C string would be) and returns the position after its
// line end: CR LF, a lone LF or a lone CR, or the end of the data.
size_t takeLine (const char* data, size_t length, size_t position, char (&line)[TABLE_LINE_BUFFER_SIZE])
{
    auto lineEnd = position;

    while (lineEnd < length && data[lineEnd] != '\r' && data[lineEnd] != '\n')
        ++lineEnd;

    const auto copied = juce::jmin (lineEnd - position, MAX_LINE_LENGTH);
    std::memcpy (line, data + position, copied);
    line[copied] = 0;

    if (lineEnd >= length)
        return length;

    if (data[lineEnd] == '\r' && lineEnd + 1 < length && data[lineEnd + 1] == '\n')
        return lineEnd + 2;

    return lineEnd + 1;
}
} // namespace

//==============================================================================
size_t unquoteEntry (const char* line, size_t lineLength, char* text, size_t textCapacity)
{
    if (text == nullptr || textCapacity == 0)
        return 0;

    text[0] = 0;

    if (line == nullptr)
        return 0;

    // A 0 byte ends the line, as it would in a C string.
    lineLength = static_cast<size_t> (std::find (line, line + lineLength, 0) - line);

    const auto* const openingQuote = static_cast<const char*> (std::memchr (line, '"', lineLength));

    if (openingQuote == nullptr)
        return 0;

    auto position = static_cast<size_t> (openingQuote - line) + 1;
    size_t written = 0;

    while (position < lineLength && written + 1 < textCapacity)
    {
        const auto byte = line[position];

        if (byte == '"')
            break;

        if (byte == '\\' && position + 1 < lineLength)
        {
            char decoded = 0;

            switch (line[position + 1])
            {
                case '"': decoded = '"'; break;
                case '\\': decoded = '\\'; break;
                case 'n': decoded = '\n'; break;
                case 'r': decoded = '\r'; break;
                case 't': decoded = '\t'; break;
                default: break;
            }

            if (decoded != 0)
            {
                text[written++] = decoded;
                position += 2;
                continue;
            }
        }

        text[written++] = byte;
        ++position;
    }

    text[written] = 0;
    return written;
}

int parseTable (const void* data, size_t length, TableSection wanted, juce::String* destination, int maxEntries)
{
    // Lines before the first marker belong to no section, and unnamed sections
    // are passed over: neither is ever read.
    if (data == nullptr || destination == nullptr || maxEntries <= 0
        || wanted == TableSection::none || wanted == TableSection::unread)
    {
        return 0;
    }

    const auto* const bytes = static_cast<const char*> (data);
    auto section = TableSection::none;
    int taken = 0;
    size_t position = 0;
    char line[TABLE_LINE_BUFFER_SIZE];
    char text[TABLE_LINE_BUFFER_SIZE];

    while (position < length)
    {
        position = takeLine (bytes, length, position, line);

        if (line[0] == 0 || line[0] == '#')
            continue;

        if (line[0] == ':')
        {
            if (lineContains (line, "EOF"))
                break;

            section = sectionOfMarker (line);
            continue;
        }

        if (section != wanted)
            continue;

        const auto textLength = unquoteEntry (line, std::strlen (line), text, sizeof (text));
        destination[taken++] = decodeUtf8 (text, textLength);

        // Later entries would be passed over anyway.
        if (taken == maxEntries)
            break;
    }

    return taken;
}
