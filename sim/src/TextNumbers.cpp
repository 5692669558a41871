/*
 * Converts between text and numbers; the parsers take the whole text or nothing, and write value
 * only on success.
 */
#include "TextNumbers.h"

#include "protocol/HexDigits.h"

#include <cstdio>

namespace kvxsim
{

namespace
{
constexpr size_t MAX_DECIMAL_DIGITS = 10;
constexpr size_t HEX4_DIGITS = 4;
} // namespace

bool parseDecimal (const std::string& text, uint32_t maximum, uint32_t& value)
{
    // Ten digits are enough for the largest uint32_t, 4294967295, and even 9999999999 fits the
    // 64-bit result. Leading zeros count as digits.
    if (text.empty() || text.size() > MAX_DECIMAL_DIGITS)
        return false;

    uint64_t result = 0;

    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return false;

        result = result * 10 + static_cast<uint64_t> (c - '0');
    }

    if (result > maximum)
        return false;

    value = static_cast<uint32_t> (result);
    return true;
}

bool parseHex4 (const std::string& text, uint16_t& value)
{
    if (text.size() != HEX4_DIGITS)
        return false;

    uint32_t result = 0;

    for (const char c : text)
    {
        const int digit = hexDigitValue (c);

        if (digit < 0)
            return false;

        // Earlier digits move up four bits for each new one, so "01A0" ends as 0x01A0.
        result = (result << 4) | static_cast<uint32_t> (digit);
    }

    // Four digits make at most 0xFFFF, so the cast loses nothing.
    value = static_cast<uint16_t> (result);
    return true;
}

std::string formatHex4 (uint16_t value)
{
    char text[8];
    std::snprintf (text, sizeof (text), "%04X", static_cast<unsigned> (value));
    return text;
}

} // namespace kvxsim
