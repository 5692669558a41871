/*
 * A recursive descent parser that walks the line once with a single cursor. readJsonLine checks
 * the size and starts a LineReader, whose readValue looks at the next character and hands over to
 * the reader for that kind of value; objects and arrays call readValue again for their contents. A
 * step that returns false ends the whole read, so the cursor is not put back. The result grows in
 * a local value and reaches the caller only once the whole line has been accepted.
 */
#include "protocol/JsonLineReader.h"

#include "protocol/HexDigits.h"
#include "protocol/Utf8Sequence.h"

#include <cmath>
#include <cstring>
#include <locale>
#include <set>
#include <sstream>

namespace kvxjson
{

namespace
{
// High surrogates run from 0xD800 to 0xDBFF and low ones from 0xDC00 to 0xDFFF; the ranges touch,
// so three bounds describe both.
constexpr uint32_t FIRST_HIGH_SURROGATE = 0xD800;
constexpr uint32_t FIRST_LOW_SURROGATE = 0xDC00;
constexpr uint32_t LAST_SURROGATE = 0xDFFF;
// A whole number of more digits may not fit an int64_t; it is read as a double.
constexpr size_t MAX_WHOLE_DIGITS = 18;

bool isSurrogate (uint32_t codeUnit)
{
    return codeUnit >= FIRST_HIGH_SURROGATE && codeUnit <= LAST_SURROGATE;
}

// Does not check codePoint: readUnicodeEscape passes no zero, no surrogate and nothing above
// 0x10FFFF. For example 0x20AC takes the three-byte branch and becomes E2 82 AC.
void appendUtf8 (std::string& text, uint32_t codePoint)
{
    if (codePoint < 0x80)
    {
        text += static_cast<char> (codePoint);
    }
    else if (codePoint < 0x800)
    {
        text += static_cast<char> (0xC0 | (codePoint >> 6));
        text += static_cast<char> (0x80 | (codePoint & 0x3F));
    }
    else if (codePoint < 0x10000)
    {
        text += static_cast<char> (0xE0 | (codePoint >> 12));
        text += static_cast<char> (0x80 | ((codePoint >> 6) & 0x3F));
        text += static_cast<char> (0x80 | (codePoint & 0x3F));
    }
    else
    {
        text += static_cast<char> (0xF0 | (codePoint >> 18));
        text += static_cast<char> (0x80 | ((codePoint >> 12) & 0x3F));
        text += static_cast<char> (0x80 | ((codePoint >> 6) & 0x3F));
        text += static_cast<char> (0x80 | (codePoint & 0x3F));
    }
}

// Reads one line; each step returns whether what it read was valid.
class LineReader final
{
public:
    // Keeps references, so line and limits must outlive the reader. The cursor is never reset: one
    // reader serves one call of readLine.
    LineReader (const std::string& lineToRead, const JsonLimits& limitsToKeep) : line (lineToRead), limits (limitsToKeep) {}

    bool readLine (JsonValue& object)
    {
        skipSpace();

        // readValue alone would also accept an array, a text or a number here. The line's object
        // is depth 1.
        if (peek() != '{' || ! readValue (object, 1))
            return false;

        skipSpace();
        return atEnd();
    }

private:
    bool atEnd() const { return at >= line.size(); }
    // The '\0' at the end matches no case in readValue, so a missing value ends up in readNumber,
    // which refuses it for want of digits.
    char peek() const { return atEnd() ? '\0' : line[at]; }

    bool take (char c)
    {
        if (atEnd() || line[at] != c)
            return false;

        ++at;
        return true;
    }

    void skipSpace()
    {
        while (! atEnd() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r' || line[at] == '\n'))
            ++at;
    }

    // value must be newly made, since the readers append to it and null sets nothing. depth is the
    // level a container found here would have; plain values ignore it. With maxDepth 8 a number
    // inside the eighth container is read, but a ninth container is refused, which also bounds the
    // recursion.
    bool readValue (JsonValue& value, int depth)
    {
        switch (peek())
        {
            case '{': return depth <= limits.maxDepth && readObject (value, depth);
            case '[': return depth <= limits.maxDepth && readArray (value, depth);
            case '"': return readTextValue (value);
            case 't': return readBoolean (value, true);
            case 'f': return readBoolean (value, false);
            case 'n': return readWord ("null");
            default: return readNumber (value);
        }
    }

    bool readTextValue (JsonValue& value)
    {
        value.kind = JsonValue::Kind::text;
        return readText (value.text);
    }

    bool readBoolean (JsonValue& value, bool flag)
    {
        value.kind = JsonValue::Kind::boolean;
        value.flag = flag;
        return readWord (flag ? "true" : "false");
    }

    bool readWord (const char* word)
    {
        const size_t length = std::strlen (word);

        // compare stops at the end of the line, so a cut "tru" simply differs. What follows the
        // word is left to the caller: "truex" fails there, where a comma, a bracket or the end is
        // due.
        if (line.compare (at, length, word) != 0)
            return false;

        at += length;
        return true;
    }

    bool readObject (JsonValue& value, int depth)
    {
        value.kind = JsonValue::Kind::object;
        ++at;
        skipSpace();

        // The empty object is settled before the loop, so a closing brace after a comma is
        // refused: in {"a":1,} readText finds no quote.
        if (take ('}'))
            return true;

        std::set<std::string> keys;

        for (;;)
        {
            std::string key;
            skipSpace();

            if (! readText (key) || ! keys.insert (key).second)
                return false;

            skipSpace();

            if (! take (':'))
                return false;

            skipSpace();
            // The member is added first and its value read in place. The reference from back()
            // stays good because nested reads grow only that value's own vectors.
            value.members.emplace_back (std::move (key), JsonValue());

            if (! readValue (value.members.back().second, depth + 1))
                return false;

            skipSpace();

            if (take ('}'))
                return true;

            if (! take (','))
                return false;
        }
    }

    bool readArray (JsonValue& value, int depth)
    {
        value.kind = JsonValue::Kind::array;
        ++at;
        skipSpace();

        // As with objects, only an empty array may close here; in [1,] the bracket after the comma
        // reaches readNumber and is refused.
        if (take (']'))
            return true;

        for (;;)
        {
            skipSpace();
            value.items.emplace_back();

            if (! readValue (value.items.back(), depth + 1))
                return false;

            skipSpace();

            if (take (']'))
                return true;

            if (! take (','))
                return false;
        }
    }

    bool readCodeUnit (uint32_t& codeUnit)
    {
        // The cursor never passes the end of the line, so this subtraction cannot wrap.
        if (line.size() - at < 4)
            return false;

        codeUnit = 0;

        for (int k = 0; k < 4; ++k)
        {
            const int digit = hexDigitValue (line[at++]);

            if (digit < 0)
                return false;

            codeUnit = codeUnit * 16 + static_cast<uint32_t> (digit);
        }

        return true;
    }

    // After "\u": one character, from a pair of escapes where it is a surrogate.
    bool readUnicodeEscape (std::string& text)
    {
        uint32_t codeUnit = 0;

        if (! readCodeUnit (codeUnit) || codeUnit == 0)
            return false;

        if (! isSurrogate (codeUnit))
        {
            appendUtf8 (text, codeUnit);
            return true;
        }

        uint32_t low = 0;

        // A pair must start with its high half and be followed at once by a second escape holding
        // the low half. The checks run in this order because each read moves the cursor.
        if (codeUnit >= FIRST_LOW_SURROGATE || ! readWord ("\\u") || ! readCodeUnit (low) || low < FIRST_LOW_SURROGATE
            || low > LAST_SURROGATE)
            return false;

        // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        appendUtf8 (text, 0x10000 + ((codeUnit - FIRST_HIGH_SURROGATE) << 10) + (low - FIRST_LOW_SURROGATE));
        return true;
    }

    bool readEscape (std::string& text)
    {
        if (atEnd())
            return false;

        const char escaped = line[at++];

        switch (escaped)
        {
            case '"':
            case '\\':
            case '/': text += escaped; return true;
            case 'b': text += '\b'; return true;
            case 'f': text += '\f'; return true;
            case 'n': text += '\n'; return true;
            case 'r': text += '\r'; return true;
            case 't': text += '\t'; return true;
            case 'u': return readUnicodeEscape (text);
            default: return false;
        }
    }

    // Appends the decoded characters to text as it goes, so after a failure text may hold a part;
    // readJsonLine then drops the whole value.
    bool readText (std::string& text)
    {
        if (! take ('"'))
            return false;

        while (! atEnd())
        {
            const auto byte = static_cast<unsigned char> (line[at]);

            if (byte == '"')
            {
                ++at;
                return true;
            }

            // Raw control characters, tabs and line ends included, must be written as escapes
            // inside a text.
            if (byte < 0x20)
                return false;

            if (byte == '\\')
            {
                ++at;

                if (! readEscape (text))
                    return false;

                continue;
            }

            // The sequence is checked and copied whole, so the cursor never stops in the middle of
            // a character.
            const size_t length = utf8SequenceLength (line, at);

            if (length == 0)
                return false;

            text.append (line, at, length);
            at += length;
        }

        return false;
    }

    size_t skipDigits()
    {
        const size_t from = at;

        while (! atEnd() && line[at] >= '0' && line[at] <= '9')
            ++at;

        return at - from;
    }

    // Also the default case of readValue: a character that starts no value fails here because it
    // yields no digits.
    bool readNumber (JsonValue& value)
    {
        const size_t from = at;
        take ('-');
        // Taken after the sign, so that "-0" counts one digit and "-01" is refused like "01".
        const size_t integerFrom = at;
        const size_t integerDigits = skipDigits();

        // No leading zeros: "0" alone, or "0." and "0e".
        if (integerDigits == 0 || (integerDigits > 1 && line[integerFrom] == '0'))
            return false;

        bool fraction = false;

        if (take ('.'))
        {
            if (skipDigits() == 0)
                return false;

            fraction = true;
        }

        if (peek() == 'e' || peek() == 'E')
        {
            ++at;

            if (! take ('+'))
                take ('-');

            if (skipDigits() == 0)
                return false;

            fraction = true;
        }

        const size_t length = at - from;

        // The length includes sign, point and exponent.
        if (length > limits.maxNumberChars)
            return false;

        value.kind = JsonValue::Kind::number;
        const std::string number = line.substr (from, length);

        // Eighteen digits stay below 10^18, so the sum cannot overflow int64_t. Longer whole
        // numbers go on to the stream and are not marked whole.
        if (! fraction && integerDigits <= MAX_WHOLE_DIGITS)
        {
            int64_t magnitude = 0;

            for (size_t i = integerFrom; i < integerFrom + integerDigits; ++i)
                magnitude = magnitude * 10 + (line[i] - '0');

            value.whole = true;
            value.integer = line[from] == '-' ? -magnitude : magnitude;
            value.real = static_cast<double> (value.integer);
            return true;
        }

        // The classic locale: a decimal point whatever the process's locale says.
        std::istringstream stream (number);
        stream.imbue (std::locale::classic());
        double real = 0;
        stream >> real;

        if (stream.fail() || ! std::isfinite (real))
            return false;

        value.whole = false;
        value.real = real;
        return true;
    }

    const std::string& line;
    const JsonLimits& limits;
    size_t at = 0;
};
} // namespace

//==============================================================================
const JsonValue* JsonValue::find (const char* key) const noexcept
{
    // The pointer leads into members and holds only while that vector is unchanged. Values other
    // than objects have no members, so the loop finds nothing. key must not be null.
    for (const auto& member : members)
        if (member.first == key)
            return &member.second;

    return nullptr;
}

bool readJsonLine (const std::string& line, JsonValue& object, const JsonLimits& limits)
{
    if (line.size() > limits.maxLineBytes)
        return false;

    try
    {
        JsonValue read;

        if (! LineReader (line, limits).readLine (read))
            return false;

        object = std::move (read);
        return true;
    }
    catch (const std::exception&)
    {
        // Memory ran out: the line is not read.
        return false;
    }
}

} // namespace kvxjson
