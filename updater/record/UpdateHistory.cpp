#include "UpdateHistory.h"

#include "JsonLine.h"
#include "os/HistoryFile.h"
#include "protocol/JsonLineReader.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <set>

namespace
{
constexpr const char* HISTORY_TYPE = "history";
constexpr size_t HISTORY_FILES = 2;

// The most a history can hold within its rules; a file that grew past it by
// other hands is read from its end.
constexpr size_t MAX_HISTORY_READ_BYTES = HISTORY_KEPT_ENTRIES * MAX_HISTORY_LINE_BYTES;

// The entry nests three deep.
constexpr int MAX_JSON_DEPTH = 8;

constexpr long long SECONDS_PER_DAY = 86400;

//==============================================================================
// The reader refuses a NUL in a text (\u0000); it becomes U+FFFD as a byte
// that is not UTF-8 does.
std::string withoutNul (const std::string& text)
{
    if (text.find ('\0') == std::string::npos)
        return text;

    std::string replaced;

    for (const char c : text)
    {
        if (c == '\0')
            replaced += "\xEF\xBF\xBD";
        else
            replaced += c;
    }

    return replaced;
}

void putText (JsonLine& line, const char* key, const std::string& value)
{
    line.text (key, withoutNul (value));
}

//==============================================================================
// Readers of one value each (nullptr: the key is absent): false when it is of
// the wrong kind. An absent key and null read alike.
using kvxjson::JsonValue;

bool isAbsent (const JsonValue* value)
{
    return value == nullptr || value->isNull();
}

bool readText (const JsonValue* value, std::string& text)
{
    if (isAbsent (value))
    {
        text.clear();
        return true;
    }

    if (! value->isText())
        return false;

    text = value->text;
    return true;
}

bool readCount (const JsonValue* value, int& count)
{
    if (isAbsent (value))
    {
        count = -1;
        return true;
    }

    if (! value->isWhole() || value->integer < 0 || value->integer > INT_MAX)
        return false;

    count = static_cast<int> (value->integer);
    return true;
}

bool readSeconds (const JsonValue* value, double& seconds)
{
    if (isAbsent (value))
    {
        seconds = 0;
        return true;
    }

    if (! value->isNumber() || ! std::isfinite (value->real) || value->real < 0 || value->real > MAX_HISTORY_DURATION_SECONDS)
        return false;

    seconds = value->real;
    return true;
}

bool readFileEntry (const JsonValue* value, HistoryFileEntry& file)
{
    if (isAbsent (value))
    {
        file = { {}, {}, -1, -1, -1 };
        return true;
    }

    if (! value->isObject())
        return false;

    return readText (value->find ("name"), file.name) && readText (value->find ("tag"), file.tag)
        && readCount (value->find ("version"), file.version) && readCount (value->find ("records"), file.records)
        && readCount (value->find ("checksum"), file.checksum);
}

bool readEntry (const JsonValue& object, HistoryEntry& entry)
{
    const auto* type = object.find ("type");

    if (type == nullptr || ! type->isText() || type->text != HISTORY_TYPE)
        return false;

    const auto* time = object.find ("time");
    const auto* outcome = object.find ("outcome");

    // The two a line cannot do without.
    if (time == nullptr || ! time->isText() || outcome == nullptr || ! outcome->isText())
        return false;

    const auto* files = object.find ("files");

    if (! isAbsent (files) && ! (files->isArray() && files->items.size() == HISTORY_FILES))
        return false;

    for (size_t i = 0; i < HISTORY_FILES; ++i)
        if (! readFileEntry (isAbsent (files) ? nullptr : &files->items[i], entry.files[i]))
            return false;

    return readText (time, entry.timeUtc) && readText (object.find ("program"), entry.program)
        && readText (object.find ("programVersion"), entry.programVersion) && readText (object.find ("model"), entry.model)
        && readText (object.find ("path"), entry.path) && readText (object.find ("port"), entry.port)
        && readText (object.find ("serial"), entry.serial) && readCount (object.find ("versionBefore"), entry.versionBefore)
        && readText (outcome, entry.outcome) && readText (object.find ("cause"), entry.cause)
        && readCount (object.find ("answerCode"), entry.answerCode) && readCount (object.find ("reachedFile"), entry.reachedFile)
        && readCount (object.find ("reachedRecord"), entry.reachedRecord)
        && readSeconds (object.find ("durationSeconds"), entry.durationSeconds)
        && readCount (object.find ("versionAfter"), entry.versionAfter) && readText (object.find ("attempt"), entry.attempt)
        && readCount (object.find ("pid"), entry.processId) && readText (object.find ("processStart"), entry.processStart);
}

//==============================================================================
// Splits text into its lines; a last one without its line end counts too, a
// carriage return before a line end is dropped.
std::vector<std::string> splitLines (const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;

    while (start < text.size())
    {
        auto end = text.find ('\n', start);

        if (end == std::string::npos)
            end = text.size();

        auto line = text.substr (start, end - start);

        if (! line.empty() && line.back() == '\r')
            line.pop_back();

        lines.push_back (std::move (line));
        start = end + 1;
    }

    return lines;
}

// The text from its first whole line on, when it is the end of a longer file.
std::string fromFirstWholeLine (const std::string& text, bool whole)
{
    if (whole)
        return text;

    const auto lineEnd = text.find ('\n');
    return lineEnd == std::string::npos ? std::string() : text.substr (lineEnd + 1);
}

// The text without the in-progress lines of attempts completed in a later
// line: the completion stands for them. Other lines stay as they are, damaged
// ones too.
// The attempt a line names, as historyEntryJson writes it; "" for none.
// Looked up in the text, not parsed: a trim reads a thousand lines at every
// append once the history is full.
std::string attemptOfLine (const std::string& line)
{
    static const std::string key = "\"attempt\":\"";
    const auto start = line.find (key);

    if (start == std::string::npos)
        return {};

    const auto end = line.find ('"', start + key.size());
    return end == std::string::npos ? std::string() : line.substr (start + key.size(), end - start - key.size());
}

bool isInProgressLine (const std::string& line)
{
    return line.find (std::string ("\"outcome\":\"") + HISTORY_IN_PROGRESS + "\"") != std::string::npos;
}

// The text without the in-progress lines of attempts completed in a later
// line: the completion stands for them. Other lines stay as they are.
std::string withoutCompletedInProgress (const std::string& text)
{
    const auto lines = splitLines (text);
    std::set<std::string> completed;
    std::vector<bool> dropped (lines.size(), false);

    for (size_t i = lines.size(); i > 0; --i)
    {
        const auto attempt = attemptOfLine (lines[i - 1]);

        if (attempt.empty())
            continue;

        if (! isInProgressLine (lines[i - 1]))
            completed.insert (attempt);
        else
            dropped[i - 1] = completed.count (attempt) != 0;
    }

    std::string kept;

    for (size_t i = 0; i < lines.size(); ++i)
        if (! dropped[i])
            kept += lines[i] + '\n';

    return kept;
}

// Where the newest HISTORY_KEPT_ENTRIES lines of text start; text.size()
// when it holds no more. A last line without its line end is one too.
size_t startOfNewestLines (const std::string& text)
{
    size_t lines = 0;

    for (size_t i = text.size(); i > 0; --i)
        if (text[i - 1] == '\n' && i < text.size() && ++lines == HISTORY_KEPT_ENTRIES)
            return i;

    return text.size();
}

// When the history holds more than HISTORY_KEPT_ENTRIES lines: the newest
// of them after the in-progress lines of completed attempts have gone.
bool keepNewestLines (const std::string& text, bool whole, std::string& kept)
{
    const auto tail = fromFirstWholeLine (text, whole);

    if (startOfNewestLines (tail) == tail.size() && whole)
        return false;

    const auto folded = withoutCompletedInProgress (tail);
    const auto newest = startOfNewestLines (folded);
    kept = newest == folded.size() ? folded : folded.substr (newest);
    return true;
}
} // namespace

//==============================================================================
std::string historyEntryJson (const HistoryEntry& entry)
{
    JsonLine line (HISTORY_TYPE);
    putText (line, "time", entry.timeUtc);
    putText (line, "program", entry.program);
    putText (line, "programVersion", entry.programVersion);
    putText (line, "model", entry.model);
    putText (line, "path", entry.path);
    putText (line, "port", entry.port);
    putText (line, "serial", entry.serial);
    line.numberOrNull ("versionBefore", entry.versionBefore);

    std::vector<JsonLine> files;

    for (const auto& file : entry.files)
    {
        JsonLine object;
        putText (object, "name", file.name);
        putText (object, "tag", file.tag);
        object.numberOrNull ("version", file.version);
        object.numberOrNull ("records", file.records);
        object.numberOrNull ("checksum", file.checksum);
        files.push_back (object);
    }

    line.array ("files", files);
    putText (line, "outcome", entry.outcome);

    if (entry.cause.empty())
        line.null ("cause");
    else
        putText (line, "cause", entry.cause);

    line.numberOrNull ("answerCode", entry.answerCode);
    line.numberOrNull ("reachedFile", entry.reachedFile);
    line.numberOrNull ("reachedRecord", entry.reachedRecord);

    if (std::isfinite (entry.durationSeconds) && entry.durationSeconds >= 0 && entry.durationSeconds < MAX_HISTORY_DURATION_SECONDS)
        line.real ("durationSeconds", entry.durationSeconds);
    else
        line.null ("durationSeconds");

    line.numberOrNull ("versionAfter", entry.versionAfter);

    if (entry.attempt.empty())
        line.null ("attempt");
    else
        putText (line, "attempt", entry.attempt);

    line.numberOrNull ("pid", entry.processId);

    if (entry.processStart.empty())
        line.null ("processStart");
    else
        putText (line, "processStart", entry.processStart);

    if (entry.outcome == "interrupted" && entry.cause == HISTORY_CAUSE_UNFINISHED)
        line.text ("message", HISTORY_UNFINISHED_MESSAGE);

    return line.str();
}

bool parseHistoryEntry (const std::string& line, HistoryEntry& entry)
{
    try
    {
        kvxjson::JsonLimits limits;
        limits.maxLineBytes = MAX_HISTORY_LINE_BYTES;
        limits.maxDepth = MAX_JSON_DEPTH;
        kvxjson::JsonValue object;

        if (! kvxjson::readJsonLine (line, object, limits))
            return false;

        HistoryEntry read;

        if (! readEntry (object, read))
            return false;

        entry = std::move (read);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

std::string utcIso8601 (int64_t secondsSinceEpoch)
{
    // Days to a civil date in the proleptic Gregorian calendar, counted in
    // eras of 400 years from 0000-03-01 so that the leap day ends a year.
    const long long seconds = secondsSinceEpoch;
    long long days = seconds / SECONDS_PER_DAY;
    long long secondOfDay = seconds % SECONDS_PER_DAY;

    if (secondOfDay < 0)
        secondOfDay += SECONDS_PER_DAY, --days;

    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthFromMarch = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
    const long long month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    char text[64];
    std::snprintf (text, sizeof (text), "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", year, month, day, secondOfDay / 3600,
                   secondOfDay / 60 % 60, secondOfDay % 60);
    return text;
}

std::string nowUtcIso8601()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return utcIso8601 (std::chrono::duration_cast<std::chrono::seconds> (now).count());
}

//==============================================================================
void settleUnfinished (HistoryEntry& entry, const ProcessCheck& isRunning)
{
    if (entry.outcome != HISTORY_IN_PROGRESS || (isRunning && isRunning (entry.processId, entry.processStart)))
        return;

    entry.outcome = "interrupted";
    entry.cause = HISTORY_CAUSE_UNFINISHED;
}

std::vector<bool> completedLater (const std::vector<HistoryEntry>& entries)
{
    std::set<std::string> completed;
    std::vector<bool> superseded (entries.size(), false);

    for (size_t i = entries.size(); i > 0; --i)
    {
        const auto& entry = entries[i - 1];

        if (entry.attempt.empty())
            continue;

        if (entry.outcome != HISTORY_IN_PROGRESS)
            completed.insert (entry.attempt);
        else
            superseded[i - 1] = completed.count (entry.attempt) != 0;
    }

    return superseded;
}

//==============================================================================
UpdateHistory::UpdateHistory (juce::File historyFile)
    : file (std::move (historyFile))
{
}

juce::File UpdateHistory::defaultFile()
{
    return defaultHistoryFile();
}

bool UpdateHistory::append (const HistoryEntry& entry) const
{
    try
    {
        auto dated = entry;

        if (dated.timeUtc.empty())
            dated.timeUtc = nowUtcIso8601();

        const auto line = historyEntryJson (dated) + '\n';
        uint64_t length = 0;

        if (line.size() > MAX_HISTORY_LINE_BYTES || ! appendToHistoryFile (file, line, length))
            return false;

        // The trim is the history's upkeep: when it cannot be done now, the
        // line is still written, and the next append tries again.
        if (length > HISTORY_KEPT_ENTRIES * HISTORY_LINE_BYTES_AT_LEAST)
            replaceHistoryFile (file, MAX_HISTORY_READ_BYTES, keepNewestLines);

        return true;
    }
    catch (...)
    {
        return false;
    }
}

UpdateHistory::ReadResult UpdateHistory::readLines (std::vector<std::string>& lines) const
{
    lines.clear();

    try
    {
        std::string text;
        bool whole = true;

        switch (readHistoryFile (file, MAX_HISTORY_READ_BYTES, text, whole))
        {
            case HistoryFileRead::missing: return ReadResult::missing;
            case HistoryFileRead::failed: return ReadResult::failed;
            case HistoryFileRead::read: break;
        }

        lines = splitLines (fromFirstWholeLine (text, whole));
        return ReadResult::read;
    }
    catch (...)
    {
        lines.clear();
        return ReadResult::failed;
    }
}

std::vector<std::string> UpdateHistory::readLines() const
{
    std::vector<std::string> lines;
    readLines (lines);
    return lines;
}

std::vector<HistoryEntry> UpdateHistory::readAttempts() const
{
    std::vector<HistoryEntry> entries;

    try
    {
        for (const auto& line : readLines())
            if (HistoryEntry entry; parseHistoryEntry (line, entry))
                entries.push_back (std::move (entry));

        const auto superseded = completedLater (entries);
        std::vector<HistoryEntry> attempts;

        for (size_t i = 0; i < entries.size(); ++i)
        {
            if (superseded[i])
                continue;

            settleUnfinished (entries[i], isProcessRunning);
            attempts.push_back (std::move (entries[i]));
        }

        return attempts;
    }
    catch (...)
    {
        return {};
    }
}
