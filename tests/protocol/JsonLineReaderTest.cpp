/*
 * Checks that readJsonLine turns a line holding one JSON object into a JsonValue tree and refuses
 * other input. The first test reads one dense line and looks at its members, the second runs a
 * table of faulty lines, each against a fresh value, and the third sets small limits and tries
 * lines at and beyond them. The helper nested builds lines of a chosen depth for both sides of the
 * default depth limit.
 */
#include "protocol/JsonLineReader.h"

#include <gtest/gtest.h>

#include <string>

using kvxjson::JsonValue;
using kvxjson::readJsonLine;

namespace
{
// The object around the arrays adds a level: nested (2) gives {"a":[[]]}, three deep. So nested
// (7) just reaches the default limit of eight and nested (8) exceeds it.
std::string nested (int arrays)
{
    return "{\"a\":" + std::string (static_cast<size_t> (arrays), '[') + std::string (static_cast<size_t> (arrays), ']') + "}";
}
} // namespace

TEST (JsonLineReader, ReadsTextsNumbersAndContainers)
{
    JsonValue object;
    // The blank in front and the blank, carriage return and line feed at the end belong to the
    // test: white space around the object is accepted.
    ASSERT_TRUE (readJsonLine (
        " {\"t\":\"\\ud83c\\udf9b \\u00e9\\/\\n\\\"\",\"raw\":\"Grü\",\"whole\":-12,\"real\":1.5e2,\"long\":1234567890123456789,"
        "\"list\":[true,false,null,{}],\"o\":{\"k\":0}} \r\n",
        object));

    ASSERT_TRUE (object.isObject());
    ASSERT_EQ (object.members.size(), 7u);
    EXPECT_EQ (object.members[0].first, "t"); // in the line's order
    EXPECT_EQ (object.find ("t")->text, "\xF0\x9F\x8E\x9B \xC3\xA9/\n\"");
    EXPECT_EQ (object.find ("raw")->text, "Grü");

    const auto* whole = object.find ("whole");
    EXPECT_TRUE (whole->isWhole());
    EXPECT_EQ (whole->integer, -12);

    const auto* real = object.find ("real");
    EXPECT_TRUE (real->isNumber());
    // 1.5e2 has the value 150, yet does not count as whole: the fraction and exponent in its
    // notation decide.
    EXPECT_FALSE (real->isWhole());
    EXPECT_EQ (real->real, 150.0);

    // Beyond 18 digits a number is read as a double, never wrapped.
    const auto* longNumber = object.find ("long");
    // These 19 digits would still fit a signed 64-bit integer; the number of digits decides, not
    // the value.
    EXPECT_FALSE (longNumber->isWhole());
    EXPECT_DOUBLE_EQ (longNumber->real, 1234567890123456789.0);

    const auto* list = object.find ("list");
    ASSERT_TRUE (list->isArray());
    ASSERT_EQ (list->items.size(), 4u);
    EXPECT_TRUE (list->items[0].flag);
    EXPECT_TRUE (list->items[2].isNull());
    EXPECT_TRUE (list->items[3].isObject());
    EXPECT_EQ (object.find ("o")->find ("k")->integer, 0);
    EXPECT_EQ (object.find ("absent"), nullptr);

    // The line's object counts as one level of the eight.
    EXPECT_TRUE (readJsonLine (nested (7), object));
}

TEST (JsonLineReader, RefusesWhatIsNotOneBoundedObjectAndLeavesTheValueAlone)
{
    const struct
    {
        const char* name;
        // A std::string and not a pointer, so that the case with a NUL keeps all three of its
        // bytes; read as a C string it would end after "{}" and be valid.
        std::string line;
    } cases[] = {
        { "empty", "" },
        { "blanks", "  " },
        { "an array", "[]" },
        { "a text", "\"a\"" },
        { "something after", "{} x" },
        { "two objects", "{\"a\":1}{\"b\":2}" },
        { "a NUL after it", std::string ("{}\0", 3) },
        { "a trailing comma", "{\"a\":1,}" },
        { "no value", "{\"a\":}" },
        { "a bare key", "{a:1}" },
        { "single quotes", "{'a':1}" },
        { "cut short", "{\"a\":[1,2" },
        { "a text cut short", "{\"a\":\"bc" },
        { "a key twice", "{\"a\":1,\"a\":1}" },
        { "a key twice inside", "{\"o\":{\"k\":1,\"k\":2}}" },
        { "too deep", nested (8) },
        { "leading zero", "{\"a\":01}" },
        { "a plus sign", "{\"a\":+1}" },
        { "a point without digits", "{\"a\":1.}" },
        { "no digits before the point", "{\"a\":.5}" },
        { "an exponent without digits", "{\"a\":1e}" },
        { "beyond a double", "{\"a\":1e999}" },
        { "too many digits", "{\"a\":1." + std::string (40, '1') + "}" },
        { "not a number", "{\"a\":NaN}" },
        { "a word cut short", "{\"a\":tru}" },
        { "a raw control character", "{\"a\":\"\x01\"}" },
        { "a raw line end", "{\"a\":\"\n\"}" },
        { "an unknown escape", "{\"a\":\"\\x\"}" },
        { "a short \\u", "{\"a\":\"\\u12\"}" },
        { "a \\u of no hex", "{\"a\":\"\\u12g4\"}" },
        { "an escaped NUL", "{\"a\":\"\\u0000\"}" },
        { "a lone high surrogate", "{\"a\":\"\\ud800\"}" },
        { "a lone low surrogate", "{\"a\":\"\\udc00\"}" },
        { "a high surrogate and no low one", "{\"a\":\"\\ud800\\u0041\"}" },
        { "two high surrogates", "{\"a\":\"\\ud800\\ud800\"}" },
        { "not UTF-8", "{\"a\":\"\xFF\"}" },
        { "an overlong form", "{\"a\":\"\xC0\x80\"}" },
        { "an encoded surrogate", "{\"a\":\"\xED\xA0\x80\"}" },
        { "beyond Unicode", "{\"a\":\"\xF4\x90\x80\x80\"}" },
        { "a key not UTF-8", "{\"\xFF\":1}" },
    };

    for (const auto& c : cases)
    {
        JsonValue value;
        // A marker that a reader filling the value as it goes would disturb. Lines such as the one
        // cut short or the one with a key twice turn out wrong only after some of their members
        // have been read.
        value.text = "untouched";
        EXPECT_FALSE (readJsonLine (c.line, value)) << c.name;
        EXPECT_EQ (value.text, "untouched") << c.name;
        EXPECT_EQ (value.kind, JsonValue::Kind::null) << c.name;
    }
}

TEST (JsonLineReader, HoldsToTheCallersLimits)
{
    kvxjson::JsonLimits limits;
    // The lines below mostly touch one limit at a time, so that a refusal has a single cause.
    limits.maxLineBytes = 10;
    limits.maxDepth = 2;
    limits.maxNumberChars = 3;
    JsonValue value;

    EXPECT_TRUE (readJsonLine ("{\"a\":[1]}", value, limits));
    // Exactly ten bytes, so the length is still allowed and only the depth is refused.
    EXPECT_FALSE (readJsonLine ("{\"a\":[[]]}", value, limits)); // three deep
    EXPECT_FALSE (readJsonLine ("{\"a\":1000}", value, limits)); // four characters
    // The minus sign counts: -10 has three characters and just fits.
    EXPECT_TRUE (readJsonLine ("{\"a\":-10}", value, limits));
    EXPECT_FALSE (readJsonLine ("{\"ab\":\"cd\"}", value, limits)); // eleven bytes
}
