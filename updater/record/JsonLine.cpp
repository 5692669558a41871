/*
 * Builds a JSON object as text, appending each field to body as it is added. body stays without
 * its closing brace; str adds that to a copy, so a line can be read or nested and still take more
 * fields. Names and texts pass through quote, which makes them valid JSON strings.
 */
#include "JsonLine.h"

#include "protocol/Utf8Sequence.h"

#include <cmath>
#include <cstdio>

JsonLine::JsonLine (const char* type)
{
    body = "{\"type\":" + quote (type);
}

JsonLine::JsonLine()
{
    body = "{";
}

void JsonLine::key (const char* name)
{
    // A body of one character is just the opening brace, so the first field gets no comma. After
    // the constructor with a type, body is longer and the next field does.
    if (body.size() > 1)
        body += ',';

    body += quote (name);
    body += ':';
}

JsonLine& JsonLine::text (const char* name, const std::string& value)
{
    key (name);
    body += quote (value);
    return *this;
}

JsonLine& JsonLine::number (const char* name, int64_t value)
{
    key (name);
    body += std::to_string (value);
    return *this;
}

JsonLine& JsonLine::real (const char* name, double value)
{
    key (name);

    // JSON has no infinity or NaN.
    if (! std::isfinite (value))
    {
        body += "null";
        return *this;
    }

    char buffer[32];
    // Rounds to three decimals: 1.23456 becomes 1.235.
    std::snprintf (buffer, sizeof (buffer), "%.3f", value);
    body += buffer;
    return *this;
}

JsonLine& JsonLine::flag (const char* name, bool value)
{
    key (name);
    body += value ? "true" : "false";
    return *this;
}

JsonLine& JsonLine::null (const char* name)
{
    key (name);
    body += "null";
    return *this;
}

JsonLine& JsonLine::numberOrNull (const char* key, int value)
{
    // 0 is a known value and is written as 0; -1 becomes null.
    return value < 0 ? null (key) : number (key, value);
}

JsonLine& JsonLine::array (const char* name, const std::vector<JsonLine>& values)
{
    key (name);
    body += '[';

    for (size_t i = 0; i < values.size(); ++i)
    {
        if (i > 0)
            body += ',';

        body += values[i].str();
    }

    body += ']';
    return *this;
}

JsonLine& JsonLine::object (const char* name, const JsonLine& value)
{
    key (name);
    body += value.str();
    return *this;
}

std::string JsonLine::str() const
{
    return body + "}";
}

std::string JsonLine::quote (const std::string& value)
{
    std::string quoted = "\"";

    for (size_t i = 0; i < value.size();)
    {
        // Unsigned, or bytes from 0x80 up could turn negative and pass for control characters.
        const auto c = static_cast<unsigned char> (value[i]);

        if (c == '"' || c == '\\')
        {
            quoted += '\\';
            quoted += static_cast<char> (c);
            ++i;
        }
        else if (c < 0x20 || c == 0x7F)
        {
            char escaped[8];
            std::snprintf (escaped, sizeof (escaped), "\\u%04x", c);
            quoted += escaped;
            ++i;
        }
        else if (const size_t length = kvxjson::utf8SequenceLength (value, i))
        {
            quoted.append (value, i, length);
            i += length;
        }
        else
        {
            quoted += "\\ufffd";
            ++i;
        }
    }

    return quoted + "\"";
}
