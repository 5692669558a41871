#include "TraceReplay.h"

#include "protocol/TraceFormat.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sys/stat.h>

namespace kvxsim
{

namespace
{
// The header nests two deep; a line that nests deeper is not a trace's.
constexpr int MAX_JSON_DEPTH = 8;
// Integers of more digits are taken as numbers of no use here.
constexpr size_t MAX_INTEGER_DIGITS = 18;
constexpr uint64_t MAX_FIRMWARE_VERSION = 9999;
constexpr size_t MAX_REPLAY_NAME_CHARS = 32;

//==============================================================================
// One value of a line's object, as far as a trace reader needs it: texts and
// whole non-negative numbers by value, anything else by kind.
struct JsonField
{
    enum class Kind
    {
        text,
        integer,
        otherNumber,
        literal,  // true, false, null
        composite // an object or an array
    };

    Kind kind = Kind::literal;
    std::string text;
    uint64_t integer = 0;
};

using JsonFields = std::map<std::string, JsonField>;

// A strict reader of one JSON object on one line: bounded nesting, no
// duplicate keys at the top, nothing after the object but blanks.
class JsonScanner final
{
public:
    explicit JsonScanner (const std::string& lineToRead) : line (lineToRead) {}

    bool readObject (JsonFields& fields)
    {
        skipSpace();

        if (! take ('{'))
            return false;

        skipSpace();

        if (! take ('}'))
        {
            for (;;)
            {
                std::string key;
                JsonField value;
                skipSpace();

                if (! readText (key) || ! (skipSpace(), take (':')) || ! readValue (value, 1) || fields.count (key) != 0)
                    return false;

                fields[key] = std::move (value);
                skipSpace();

                if (take ('}'))
                    break;

                if (! take (','))
                    return false;
            }
        }

        skipSpace();
        return at == line.size();
    }

private:
    bool atEnd() const { return at >= line.size(); }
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

    static int hexValue (char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    static void appendUtf8 (std::string& text, uint32_t codePoint)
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
        else
        {
            text += static_cast<char> (0xE0 | (codePoint >> 12));
            text += static_cast<char> (0x80 | ((codePoint >> 6) & 0x3F));
            text += static_cast<char> (0x80 | (codePoint & 0x3F));
        }
    }

    bool readText (std::string& text)
    {
        if (! take ('"'))
            return false;

        while (! atEnd())
        {
            const char c = line[at++];

            if (c == '"')
                return true;

            if (static_cast<unsigned char> (c) < 0x20)
                return false;

            if (c != '\\')
            {
                text += c;
                continue;
            }

            if (atEnd())
                return false;

            const char escaped = line[at++];

            switch (escaped)
            {
                case '"':
                case '\\':
                case '/': text += escaped; break;
                case 'b': text += '\b'; break;
                case 'f': text += '\f'; break;
                case 'n': text += '\n'; break;
                case 'r': text += '\r'; break;
                case 't': text += '\t'; break;
                case 'u':
                {
                    uint32_t codeUnit = 0;

                    for (int k = 0; k < 4; ++k)
                    {
                        const int digit = hexValue (peek());

                        if (digit < 0)
                            return false;

                        codeUnit = codeUnit * 16 + static_cast<uint32_t> (digit);
                        ++at;
                    }

                    // Surrogate pairs are no part of what a trace compares.
                    appendUtf8 (text, codeUnit >= 0xD800 && codeUnit <= 0xDFFF ? 0xFFFD : codeUnit);
                    break;
                }
                default: return false;
            }
        }

        return false;
    }

    bool readDigits (size_t& count)
    {
        const size_t from = at;

        while (! atEnd() && line[at] >= '0' && line[at] <= '9')
            ++at;

        count = at - from;
        return count > 0;
    }

    bool readNumber (JsonField& value)
    {
        const size_t from = at;
        const bool negative = take ('-');
        size_t digits = 0;

        if (! readDigits (digits) || (digits > 1 && line[at - digits] == '0'))
            return false;

        bool whole = ! negative;

        if (take ('.'))
        {
            size_t fraction = 0;

            if (! readDigits (fraction))
                return false;

            whole = false;
        }

        if (peek() == 'e' || peek() == 'E')
        {
            ++at;

            if (! take ('+'))
                take ('-');

            size_t exponent = 0;

            if (! readDigits (exponent))
                return false;

            whole = false;
        }

        if (whole && digits <= MAX_INTEGER_DIGITS)
        {
            value.kind = JsonField::Kind::integer;
            value.integer = std::strtoull (line.c_str() + from, nullptr, 10);
        }
        else
        {
            value.kind = JsonField::Kind::otherNumber;
        }

        return true;
    }

    bool readLiteral (const char* word)
    {
        for (const char* c = word; *c != '\0'; ++c)
            if (! take (*c))
                return false;

        return true;
    }

    bool readComposite (char close, bool members, int depth)
    {
        skipSpace();

        if (take (close))
            return true;

        for (;;)
        {
            JsonField ignored;
            skipSpace();

            if (members)
            {
                std::string key;

                if (! readText (key) || ! (skipSpace(), take (':')))
                    return false;
            }

            if (! readValue (ignored, depth + 1))
                return false;

            skipSpace();

            if (take (close))
                return true;

            if (! take (','))
                return false;
        }
    }

    bool readValue (JsonField& value, int depth)
    {
        if (depth > MAX_JSON_DEPTH)
            return false;

        skipSpace();
        const char c = peek();

        if (c == '"')
        {
            value.kind = JsonField::Kind::text;
            return readText (value.text);
        }

        if (c == '{' || c == '[')
        {
            ++at;
            value.kind = JsonField::Kind::composite;
            return readComposite (c == '{' ? '}' : ']', c == '{', depth);
        }

        if (c == '-' || (c >= '0' && c <= '9'))
            return readNumber (value);

        value.kind = JsonField::Kind::literal;

        if (c == 't')
            return readLiteral ("true");

        return c == 'f' ? readLiteral ("false") : readLiteral ("null");
    }

    const std::string& line;
    size_t at = 0;
};

//==============================================================================
const std::string* textOf (const JsonFields& fields, const char* key)
{
    const auto found = fields.find (key);
    return found != fields.end() && found->second.kind == JsonField::Kind::text ? &found->second.text : nullptr;
}

bool integerOf (const JsonFields& fields, const char* key, uint64_t maximum, uint64_t& value)
{
    const auto found = fields.find (key);

    if (found == fields.end() || found->second.kind != JsonField::Kind::integer || found->second.integer > maximum)
        return false;

    value = found->second.integer;
    return true;
}

bool readHexBytes (const std::string& text, std::vector<uint8_t>& bytes)
{
    if (text.empty() || text.size() % 2 != 0 || text.size() > 2 * TRACE_MAX_REPORT_BYTES)
        return false;

    const auto digit = [] (char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };

    bytes.clear();

    for (size_t i = 0; i < text.size(); i += 2)
    {
        const int high = digit (text[i]);
        const int low = digit (text[i + 1]);

        if (high < 0 || low < 0)
            return false;

        bytes.push_back (static_cast<uint8_t> (high * 16 + low));
    }

    return true;
}

// The USB release number a controller reports for a firmware version: the
// version's decimal digits as hexadecimal digits (123 is 0123).
uint16_t revisionOfVersion (uint64_t version)
{
    uint16_t revision = 0;

    for (uint64_t place = 1000; place > 0; place /= 10)
        revision = static_cast<uint16_t> ((revision << 4) | ((version / place) % 10));

    return revision;
}

// Builds the commands while the lines are read.
class TraceBuilder final
{
public:
    bool addLine (const JsonFields& fields, std::string& problem)
    {
        const std::string* type = textOf (fields, "type");

        if (type == nullptr)
            return fail (problem, "no line type");

        if (*type == TRACE_TYPE_HEADER)
            return fail (problem, "a second header");

        uint64_t time = 0;

        if (! integerOf (fields, "t", TRACE_MAX_TIME_MICROS, time))
            return fail (problem, "no time (t) in whole microseconds");

        if (time < lastTime)
            return fail (problem, "its time goes back");

        lastTime = time;

        if (*type == TRACE_TYPE_REPORT)
            return addReport (fields, time, problem);

        if (*type == TRACE_TYPE_DEVICE)
            return addDeviceEvent (fields, time, problem);

        if (*type == TRACE_TYPE_OUTCOME)
        {
            // The version may be read back before the arrival is told: a
            // controller that left and was read back afterwards restarted.
            uint64_t versionAfter = 0;

            if (integerOf (fields, "versionAfter", MAX_FIRMWARE_VERSION, versionAfter))
                restartPendingRemoval (versionAfter);

            outcomeSeen = true;
            return true;
        }

        return fail (problem, "unknown line type \"" + *type + "\"");
    }

    bool hasOutcome() const { return outcomeSeen; }
    ReplayTrace take() { return std::move (trace); }

private:
    static bool fail (std::string& problem, const std::string& what)
    {
        problem = what;
        return false;
    }

    static bool readHidNo (const JsonFields& fields)
    {
        uint64_t hidNo = 0;
        return integerOf (fields, "hid", TRACE_MAX_HID_NO, hidNo);
    }

    bool addReport (const JsonFields& fields, uint64_t time, std::string& problem)
    {
        const std::string* direction = textOf (fields, "dir");
        const std::string* hex = textOf (fields, "data");
        std::vector<uint8_t> bytes;

        if (direction == nullptr || (*direction != TRACE_DIRECTION_OUT && *direction != TRACE_DIRECTION_IN))
            return fail (problem, "a report without its direction (dir out or in)");

        if (! readHidNo (fields))
            return fail (problem, "a report without its HID number (hid 0 to 127)");

        if (hex == nullptr || ! readHexBytes (*hex, bytes))
            return fail (problem, "a report whose data is not 1 to 256 bytes in hexadecimal");

        if (*direction == TRACE_DIRECTION_OUT)
        {
            trace.commands.push_back ({ std::move (bytes), {} });
            commandTimes.push_back (time);
            // A controller that takes commands again came back unannounced.
            removalPending = false;
            return true;
        }

        if (! trace.commands.empty())
            trace.commands.back().after.push_back ({ ReplayAction::Kind::answer, time - commandTimes.back(), std::move (bytes), 0 });

        return true;
    }

    bool addDeviceEvent (const JsonFields& fields, uint64_t time, std::string& problem)
    {
        const std::string* event = textOf (fields, "event");

        if (! readHidNo (fields))
            return fail (problem, "a device event without its HID number (hid 0 to 127)");

        if (event == nullptr)
            return fail (problem, "a device line without its event");

        if (*event == TRACE_EVENT_REMOVED)
        {
            if (! trace.commands.empty())
            {
                auto& after = trace.commands.back().after;
                after.push_back ({ ReplayAction::Kind::removal, time - commandTimes.back(), {}, 0 });
                removalAction = after.size() - 1;
                removalPending = true;
            }

            return true;
        }

        if (*event == TRACE_EVENT_ARRIVED)
        {
            uint64_t version = 0;

            if (! integerOf (fields, "version", MAX_FIRMWARE_VERSION, version))
                return fail (problem, "an arrival without its firmware version (0 to 9999)");

            // The controller that left came back: a restart.
            restartPendingRemoval (version);
            return true;
        }

        if (*event == TRACE_EVENT_WRITE_FAILED)
        {
            // Recorded before its write: a command that failed to go out
            // was never seen by the controller.
            if (! trace.commands.empty() && trace.commands.back().after.empty())
            {
                trace.commands.pop_back();
                commandTimes.pop_back();
            }

            return true;
        }

        return fail (problem, "unknown device event \"" + *event + "\"");
    }

    void restartPendingRemoval (uint64_t version)
    {
        if (! removalPending)
            return;

        auto& removal = trace.commands.back().after[removalAction];
        removal.kind = ReplayAction::Kind::restart;
        removal.revision = revisionOfVersion (version);
        removalPending = false;
    }

    ReplayTrace trace;
    std::vector<uint64_t> commandTimes;
    // The last removal, an action of the last command, until an arrival
    // makes it a restart.
    bool removalPending = false;
    size_t removalAction = 0;
    uint64_t lastTime = 0;
    bool outcomeSeen = false;
};

bool readHeader (const JsonFields& fields, std::string& problem)
{
    const std::string* type = textOf (fields, "type");

    if (type == nullptr || *type != TRACE_TYPE_HEADER)
    {
        problem = "not a trace of this updater (its first line is no kvx-trace header)";
        return false;
    }

    uint64_t format = 0;

    if (! integerOf (fields, "format", UINT32_MAX, format))
    {
        problem = "the header has no format number";
        return false;
    }

    if (format != static_cast<uint64_t> (TRACE_FORMAT_VERSION))
    {
        problem = "trace format " + std::to_string (format)
            + (format > static_cast<uint64_t> (TRACE_FORMAT_VERSION) ? " is newer than" : " is not one")
            + " this build reads (format " + std::to_string (TRACE_FORMAT_VERSION) + ")";
        return false;
    }

    return true;
}
} // namespace

//==============================================================================
bool readReplayTrace (const std::string& text, ReplayTrace& trace, std::string& reason)
{
    if (text.size() > TRACE_MAX_FILE_BYTES)
    {
        reason = "longer than a trace can be (" + std::to_string (TRACE_MAX_FILE_BYTES) + " bytes)";
        return false;
    }

    TraceBuilder builder;
    bool headerRead = false;
    size_t lineNumber = 0;

    for (size_t start = 0; start < text.size();)
    {
        size_t end = text.find ('\n', start);

        if (end == std::string::npos)
            end = text.size();

        std::string line = text.substr (start, end - start);
        start = end + 1;
        ++lineNumber;

        if (! line.empty() && line.back() == '\r')
            line.pop_back();

        if (line.empty())
            continue;

        std::string problem;
        JsonFields fields;

        if (line.size() > TRACE_MAX_LINE_BYTES)
            problem = "longer than a trace's line can be";
        else if (builder.hasOutcome())
            problem = "a line after the outcome";
        else if (! JsonScanner (line).readObject (fields))
            problem = headerRead ? "not one JSON object (cut short or changed?)" : "not a trace of this updater (its first line is not JSON)";
        else if (! headerRead)
            headerRead = readHeader (fields, problem);
        else
            builder.addLine (fields, problem);

        if (! problem.empty())
        {
            reason = "line " + std::to_string (lineNumber) + ": " + problem;
            return false;
        }
    }

    if (! headerRead)
    {
        reason = "empty: no trace header";
        return false;
    }

    trace = builder.take();
    return true;
}

bool isReplayName (const std::string& name)
{
    if (name.empty() || name.size() > MAX_REPLAY_NAME_CHARS || name[0] == '.')
        return false;

    return std::all_of (name.begin(), name.end(), [] (char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
    });
}

bool loadReplayTrace (const std::string& name, ReplayTrace& trace, std::string& reason)
{
    const std::string prefix = "replay trace " + name + ": ";

    if (! isReplayName (name))
    {
        reason = prefix + "a trace is named by its file name alone (letters, digits, '_', '.', '-'; not starting with '.')";
        return false;
    }

    const char* directory = std::getenv (REPLAY_DIRECTORY_VARIABLE);

    if (directory == nullptr || directory[0] == '\0')
    {
        reason = prefix + std::string (REPLAY_DIRECTORY_VARIABLE) + " does not name the folder that holds it";
        return false;
    }

    const std::string path = std::string (directory) + "/" + name;
    struct stat status = {};

    if (::stat (path.c_str(), &status) != 0)
    {
        reason = prefix + "no such file in " + directory;
        return false;
    }

    if (! S_ISREG (status.st_mode))
    {
        reason = prefix + "not a regular file";
        return false;
    }

    if (static_cast<uint64_t> (status.st_size) > TRACE_MAX_FILE_BYTES)
    {
        reason = prefix + "longer than a trace can be";
        return false;
    }

    std::ifstream file (path, std::ios::binary);
    std::string text (static_cast<size_t> (status.st_size), '\0');

    if (! file || ! file.read (&text[0], static_cast<std::streamsize> (text.size())))
    {
        reason = prefix + "cannot be read";
        return false;
    }

    std::string problem;

    if (! readReplayTrace (text, trace, problem))
    {
        reason = prefix + problem;
        return false;
    }

    return true;
}

//==============================================================================
ReplayCursor::ReplayCursor (ReplayTrace traceToReplay)
    : trace (std::move (traceToReplay))
{
}

const std::vector<ReplayAction>* ReplayCursor::take (const uint8_t* data, size_t length)
{
    if (mismatched || pastEnd)
        return nullptr;

    if (matched >= trace.commands.size())
    {
        pastEnd = true;
        return nullptr;
    }

    const auto& expected = trace.commands[matched].data;
    const size_t common = data == nullptr ? 0 : std::min (length, expected.size());
    const auto differs = std::mismatch (data, data + common, expected.begin());
    const size_t firstDifference = static_cast<size_t> (differs.first - data);

    if (firstDifference < common || length != expected.size())
    {
        mismatched = true;
        mismatchByte = firstDifference;
        return nullptr;
    }

    return &trace.commands[matched++].after;
}

std::string ReplayCursor::state() const
{
    const std::string commandNumber = std::to_string (matched + 1);

    if (pastEnd)
        return "replay-mismatch " + commandNumber + " past-end";

    if (mismatched)
        return "replay-mismatch " + commandNumber + " byte " + std::to_string (mismatchByte);

    if (matched == trace.commands.size())
        return "replay-done";

    return "replaying " + std::to_string (matched) + "/" + std::to_string (trace.commands.size());
}

} // namespace kvxsim
