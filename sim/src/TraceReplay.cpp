/*
 * Turns the text of a recorded session into a list of commands, each with the actions that
 * followed it, and then steps through that list as live commands arrive. loadReplayTrace finds the
 * file and hands its text to readReplayTrace, which requires a header first and feeds the later
 * lines to a TraceBuilder. The builder carries state from line to line, so lines must come in file
 * order: answers and removals attach to the latest command, and a removal can still become a
 * restart. The caller's trace is assigned only once the whole text has passed. ReplayCursor then
 * owns its trace and only moves forward.
 */
#include "TraceReplay.h"

#include "protocol/HexDigits.h"
#include "protocol/JsonLineReader.h"
#include "protocol/TraceFormat.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace kvxsim
{

namespace
{
// The header nests two deep; a line that nests deeper is not a trace's.
constexpr int MAX_JSON_DEPTH = 8;
// Four decimal digits, as many as the four hex digits of a 16-bit release number can show.
constexpr uint64_t MAX_FIRMWARE_VERSION = 9999;
constexpr size_t MAX_REPLAY_NAME_CHARS = 32;

// A line's object, read as its fields.
using JsonFields = kvxjson::JsonValue;

kvxjson::JsonLimits traceLineLimits()
{
    kvxjson::JsonLimits limits;
    limits.maxLineBytes = TRACE_MAX_LINE_BYTES;
    limits.maxDepth = MAX_JSON_DEPTH;
    return limits;
}

//==============================================================================
const std::string* textOf (const JsonFields& fields, const char* key)
{
    // A missing key and a value that is not text both give null, so callers report the two alike.
    const auto* found = fields.find (key);
    return found != nullptr && found->isText() ? &found->text : nullptr;
}

// A whole number from 0 to maximum.
bool integerOf (const JsonFields& fields, const char* key, uint64_t maximum, uint64_t& value)
{
    const auto* found = fields.find (key);

    // The sign is tested before the cast, because a negative number would wrap to a large unsigned
    // one. On failure value keeps what it held.
    if (found == nullptr || ! found->isWhole() || found->integer < 0 || static_cast<uint64_t> (found->integer) > maximum)
        return false;

    value = static_cast<uint64_t> (found->integer);
    return true;
}

// Two digits make one byte: "1032" gives 16 and 50. A bad digit leaves bytes partly filled, so its
// content counts only when the result is true.
bool readHexBytes (const std::string& text, std::vector<uint8_t>& bytes)
{
    // The even length also keeps text[i + 1] in range in the loop below.
    if (text.empty() || text.size() % 2 != 0 || text.size() > 2 * TRACE_MAX_REPORT_BYTES)
        return false;

    bytes.clear();

    for (size_t i = 0; i < text.size(); i += 2)
    {
        const int high = hexDigitValue (text[i]);
        const int low = hexDigitValue (text[i + 1]);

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

    // Each step shifts the digits so far up by four bits and adds the next: 1207 grows as 0x1,
    // 0x12, 0x120, 0x1207. A version above 9999 would lose its leading digits, so callers check
    // against MAX_FIRMWARE_VERSION first.
    for (uint64_t place = 1000; place > 0; place /= 10)
        revision = static_cast<uint16_t> ((revision << 4) | ((version / place) % 10));

    return revision;
}

// Builds the commands while the lines are read.
class TraceBuilder final
{
public:
    // readReplayTrace ignores the result and looks at problem, so a refusal must leave a text
    // there; going through fail does that.
    bool addLine (const JsonFields& fields, std::string& problem)
    {
        const std::string* type = textOf (fields, "type");

        if (type == nullptr)
            return fail (problem, "no line type");

        // The real header never gets here: readReplayTrace consumes it before the builder sees a
        // line.
        if (*type == TRACE_TYPE_HEADER)
            return fail (problem, "a second header");

        uint64_t time = 0;

        if (! integerOf (fields, "t", TRACE_MAX_TIME_MICROS, time))
            return fail (problem, "no time (t) in whole microseconds");

        // Equal times are fine. Because time never decreases, subtracting a command's time from a
        // later line's time cannot wrap below zero.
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

            // The field is optional: when it is missing or out of range, a pending removal stays a
            // removal and the outcome still counts.
            if (integerOf (fields, "versionAfter", MAX_FIRMWARE_VERSION, versionAfter))
                restartPendingRemoval (versionAfter);

            outcomeSeen = true;
            return true;
        }

        return fail (problem, "unknown line type \"" + *type + "\"");
    }

    bool hasOutcome() const { return outcomeSeen; }
    // Moves the commands out, so this comes last, after the final line has been added.
    ReplayTrace take() { return std::move (trace); }

private:
    static bool fail (std::string& problem, const std::string& what)
    {
        problem = what;
        return false;
    }

    static bool readHidNo (const JsonFields& fields)
    {
        // The number is checked and then dropped; reports with different HID numbers go into the
        // same list of commands.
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

        // Delays count from the command, not from the previous action: for a command at 5000,
        // answers at 5300 and 5450 get 300 and 450.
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
                // An index rather than a pointer, since answers added later can make the vector
                // move its elements. A second removal takes over the mark, and the earlier one
                // stays a removal.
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
                // Both lists shrink together, so commandTimes.back() is again the time of the
                // command that is now last.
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

        // The last command is still the one the removal belongs to: addReport clears the mark when
        // it appends a command, and a command with an action after it is not taken back.
        auto& removal = trace.commands.back().after[removalAction];
        // The action is changed in place and keeps its delay, so the restart is timed from the
        // controller's leaving, not from its return.
        removal.kind = ReplayAction::Kind::restart;
        removal.revision = revisionOfVersion (version);
        removalPending = false;
    }

    ReplayTrace trace;
    // The write time of each command, at the same index as in trace.commands; the two must grow
    // and shrink together.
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

    // The type was checked first, so a JSON file of another kind is reported as no trace rather
    // than as lacking a format number.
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

    // A last line without a line end works too: in "a\nb" the second line ends at 3, start becomes
    // 4 and the loop stops. Blank lines are skipped but counted, so the number in a reason matches
    // the file.
    for (size_t start = 0; start < text.size();)
    {
        size_t end = text.find ('\n', start);

        if (end == std::string::npos)
            end = text.size();

        std::string line = text.substr (start, end - start);
        start = end + 1;
        ++lineNumber;

        // Accepts files with CRLF line ends; the carriage return does not count towards the line's
        // length.
        if (! line.empty() && line.back() == '\r')
            line.pop_back();

        if (line.empty())
            continue;

        std::string problem;
        JsonFields fields;

        // The order matters: an overlong line is refused before it is parsed, and whatever follows
        // the outcome is reported as such even if it is not JSON.
        if (line.size() > TRACE_MAX_LINE_BYTES)
            problem = "longer than a trace's line can be";
        else if (builder.hasOutcome())
            problem = "a line after the outcome";
        else if (! kvxjson::readJsonLine (line, fields, traceLineLimits()))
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

    // Only a text that is empty or all blank lines gets here. A header with no commands after it
    // passes and gives an empty trace.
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
    // Refusing a leading dot rules out "." and "..", and '/' is not among the characters below, so
    // a name adds a single component to the folder's path.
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

    // The size from stat is used as the number of bytes to read, which only makes sense for a
    // regular file.
    if (! S_ISREG (status.st_mode))
    {
        reason = prefix + "not a regular file";
        return false;
    }

    // Checked before the buffer is allocated, so a huge file costs no memory.
    if (static_cast<uint64_t> (status.st_size) > TRACE_MAX_FILE_BYTES)
    {
        reason = prefix + "longer than a trace can be";
        return false;
    }

    std::ifstream file (path, std::ios::binary);
    std::string text (static_cast<size_t> (status.st_size), '\0');

    // Reading fewer bytes than asked counts as failure, so a file that shrank since stat is
    // refused. An empty file reads zero bytes and is then refused for its missing header.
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

// A matched command that nothing followed gives a pointer to an empty list, not null. The pointer
// leads into this cursor's own trace, so it must not outlive the cursor.
const std::vector<ReplayAction>* ReplayCursor::take (const uint8_t* data, size_t length)
{
    // Both failures are final, and matched stays put, so state() keeps naming the command that
    // failed.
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

    // When one command is the start of the other, the difference lies at the shorter one's end:
    // three equal bytes against four recorded give byte 3.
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
    // matched is a count, so the failing command is the next number: after three matches, a
    // difference at byte 5 reads "replay-mismatch 4 byte 5".
    const std::string commandNumber = std::to_string (matched + 1);

    if (pastEnd)
        return "replay-mismatch " + commandNumber + " past-end";

    if (mismatched)
        return "replay-mismatch " + commandNumber + " byte " + std::to_string (mismatchByte);

    // Holds from the start for an empty trace. One more command after this turns the state into
    // past-end, which is why that is tested first.
    if (matched == trace.commands.size())
        return "replay-done";

    return "replaying " + std::to_string (matched) + "/" + std::to_string (trace.commands.size());
}

} // namespace kvxsim
