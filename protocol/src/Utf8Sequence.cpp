/*
 * Decodes the sequence in order to judge it: the lead byte gives its length and the lowest value
 * allowed for that length.
 */
#include "protocol/Utf8Sequence.h"

#include <cstdint>

namespace kvxjson
{

size_t utf8SequenceLength (const std::string& text, size_t i)
{
    const auto byte = [&] (size_t k) { return static_cast<unsigned char> (text[k]); };
    const unsigned char lead = byte (i);

    size_t length = 0;
    uint32_t lowest = 0;

    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        length = 2, lowest = 0x80;
    else if ((lead & 0xF0) == 0xE0)
        length = 3, lowest = 0x800;
    else if ((lead & 0xF8) == 0xF0)
        length = 4, lowest = 0x10000;
    else
        return 0;

    if (i + length > text.size())
        return 0;

    // The mask keeps the lead byte's payload bits: for length 3 it is 0x0F, so E2 82 AC runs
    // through 0x2 and 0x82 to 0x20AC.
    uint32_t codePoint = lead & (0x7F >> length);

    for (size_t k = 1; k < length; ++k)
    {
        if ((byte (i + k) & 0xC0) != 0x80)
            return 0;

        codePoint = (codePoint << 6) | (byte (i + k) & 0x3F);
    }

    // Overlong forms, surrogates and values beyond Unicode are not text.
    if (codePoint < lowest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;

    return length;
}

} // namespace kvxjson
