// Feeds arbitrary bytes as one line to the JSON-line reader and to the update
// history's reader over it. What the reader takes must come back the same
// when written out again and read; what the history reads must write out as
// a line it reads again to the same entry.
#include "protocol/JsonLineReader.h"
#include "record/UpdateHistory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
using kvxjson::JsonValue;

void writeText (const std::string& text, std::string& out)
{
    out += '"';

    for (const char c : text)
    {
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += c;
        }
        else if (static_cast<unsigned char> (c) < 0x20)
        {
            char escaped[8];
            std::snprintf (escaped, sizeof (escaped), "\\u%04x", static_cast<unsigned> (c));
            out += escaped;
        }
        else
        {
            out += c;
        }
    }

    out += '"';
}

// Whole numbers by value, others with the digits that read back to the same
// double.
void writeValue (const JsonValue& value, std::string& out)
{
    switch (value.kind)
    {
        case JsonValue::Kind::null: out += "null"; break;
        case JsonValue::Kind::boolean: out += value.flag ? "true" : "false"; break;
        case JsonValue::Kind::text: writeText (value.text, out); break;
        case JsonValue::Kind::number:
        {
            char number[40];

            if (value.whole)
                std::snprintf (number, sizeof (number), "%lld", static_cast<long long> (value.integer));
            else
                std::snprintf (number, sizeof (number), "%.17g", value.real);

            out += number;

            // A fraction that prints as digits alone ("-0", "1500") stays one.
            if (! value.whole && std::strpbrk (number, ".e") == nullptr)
                out += ".0";

            break;
        }
        case JsonValue::Kind::array:
        {
            out += '[';

            for (size_t i = 0; i < value.items.size(); ++i)
            {
                out += i == 0 ? "" : ",";
                writeValue (value.items[i], out);
            }

            out += ']';
            break;
        }
        case JsonValue::Kind::object:
        {
            out += '{';

            for (size_t i = 0; i < value.members.size(); ++i)
            {
                out += i == 0 ? "" : ",";
                writeText (value.members[i].first, out);
                out += ':';
                writeValue (value.members[i].second, out);
            }

            out += '}';
            break;
        }
    }
}

void checkReader (const std::string& line)
{
    JsonValue object;
    object.text = "untouched";

    if (! kvxjson::readJsonLine (line, object))
    {
        if (object.text != "untouched")
            std::abort();

        return;
    }

    if (! object.isObject())
        std::abort();

    std::string written;
    writeValue (object, written);

    // A line written out again reads to the same value, and writes to the
    // same line (escapes and numbers may take more room: no limit here).
    kvxjson::JsonLimits unbounded;
    unbounded.maxLineBytes = SIZE_MAX;
    unbounded.maxNumberChars = 64;
    JsonValue again;
    std::string rewritten;

    if (! kvxjson::readJsonLine (written, again, unbounded))
        std::abort();

    writeValue (again, rewritten);

    if (rewritten != written)
        std::abort();
}

void checkHistory (const std::string& line)
{
    HistoryEntry entry;

    if (! parseHistoryEntry (line, entry))
        return;

    // Escapes may write longer than they read; a line past the limit is
    // refused by design.
    const auto written = historyEntryJson (entry);

    if (written.size() > MAX_HISTORY_LINE_BYTES)
        return;

    HistoryEntry again;

    if (! parseHistoryEntry (written, again) || historyEntryJson (again) != written)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // An exact-size copy, so that any read past the line's end is caught.
    const std::string line (reinterpret_cast<const char*> (data), size);
    checkReader (line);
    checkHistory (line);
    return 0;
}
