// The reader of the JSON lines this system writes and reads back (the update
// history, the session trace): one object on one line, read strictly and
// within bounds, without a framework. It never throws; a line it refuses
// leaves nothing half read for the caller.
//
// What it takes, beyond the JSON grammar (RFC 8259) itself:
// - the line is one object, with nothing after it but JSON's white space (a
//   Windows line end included);
// - containers nest at most maxDepth deep, the line's object counting as one;
// - texts are valid UTF-8 (no overlong form, surrogate or value beyond
//   Unicode), their escapes JSON's own; \u escapes of a surrogate pair become
//   the one character they stand for, a lone surrogate and \u0000 are
//   refused (no text read here holds a NUL);
// - a key stands at most once in each object: a second one is refused, not
//   taken over the first, so that no two readers of a line can see different
//   values;
// - a number is at most maxNumberChars characters long, and a number with a
//   fraction or an exponent lies within a double's range (1e999 is refused).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kvxjson
{

struct JsonLimits
{
    size_t maxLineBytes = 64 * 1024;
    int maxDepth = 8;
    size_t maxNumberChars = 32;
};

class JsonValue final
{
public:
    enum class Kind
    {
        null,
        boolean,
        number,
        text,
        array,
        object
    };

    Kind kind = Kind::null;
    bool flag = false;
    // A number: whole (no fraction, no exponent, within int64_t) with its
    // value in integer, and as a double in real whichever it is.
    bool whole = false;
    int64_t integer = 0;
    double real = 0;
    std::string text;
    std::vector<JsonValue> items;
    // In the order of the line; each key once.
    std::vector<std::pair<std::string, JsonValue>> members;

    bool isNull() const noexcept { return kind == Kind::null; }
    bool isText() const noexcept { return kind == Kind::text; }
    bool isNumber() const noexcept { return kind == Kind::number; }
    bool isWhole() const noexcept { return kind == Kind::number && whole; }
    bool isArray() const noexcept { return kind == Kind::array; }
    bool isObject() const noexcept { return kind == Kind::object; }

    // An object's member, or nullptr when there is none (or this is no object).
    const JsonValue* find (const char* key) const noexcept;
};

// Reads line as one object into object; false, with object left as it was,
// when the line is not one within the limits.
bool readJsonLine (const std::string& line, JsonValue& object, const JsonLimits& limits = {});

} // namespace kvxjson
