#include "Commands.h"

#include "ExitCodes.h"
#include "UpdateFileCheck.h"

#include "record/JsonLine.h"
#include "record/UpdateHistory.h"
#include "os/HistoryFile.h"

#include <cstdio>
#include <string>
#include <vector>

namespace
{
// One line of the file: an entry, or the number of a damaged line.
struct HistoryLine
{
    size_t lineNumber = 0;
    bool damaged = false;
    HistoryEntry entry;
};

bool isBlank (const std::string& line)
{
    return line.find_first_not_of (" \t\r") == std::string::npos;
}

// The file's texts may hold anything; on a terminal a control character (an
// escape sequence's among them) shows as '?'.
std::string printable (const std::string& text)
{
    std::string shown;

    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char> (c);
        shown += (byte < 0x20 || byte == 0x7F) ? '?' : c;
    }

    return shown;
}

std::string versionOrUnknown (int version)
{
    return version < 0 ? std::string ("?") : "Ver. " + versionText (version);
}

bool endedEarly (const HistoryEntry& entry)
{
    return entry.outcome == "failed" || entry.outcome == "interrupted";
}

// "  files KXR5MAIN.UPD Ver. 1.23 (900 records), KXR5USB.UPD Ver. 1.23 (150 records)".
std::string filesText (const HistoryEntry& entry)
{
    std::string files;

    for (const auto& file : entry.files)
    {
        if (file.name.empty())
            continue;

        files += (files.empty() ? "  files " : ", ") + printable (file.name) + " " + versionOrUnknown (file.version) + " ("
            + (file.records < 0 ? std::string ("?") : std::to_string (file.records)) + " records)";
    }

    return files;
}

// "  by kvx-update 0.7.0.0".
std::string byText (const HistoryEntry& entry)
{
    return "  by " + (entry.program.empty() ? std::string ("?") : printable (entry.program))
        + (entry.programVersion.empty() ? std::string() : " " + printable (entry.programVersion));
}

// 2026-12-16T20:01:02Z  KVX-R5 on port 1-2  Ver. 1.02 -> ?  failed (time-out) at record 37 of KXR5USB.UPD
//   files KXR5MAIN.UPD Ver. 1.23 (900 records), ...  by kvx-update 0.7.0.0 in 12.0 s   (on one line)
std::string describe (const HistoryEntry& entry)
{
    // Which controller: its USB port (and serial), where the entry names it.
    const std::string where = entry.port.empty() ? std::string()
                                                 : " on port " + printable (entry.port) + (entry.serial.empty() ? "" : ", serial " + printable (entry.serial));
    std::string line = printable (entry.timeUtc) + "  " + (entry.model.empty() ? std::string ("?") : printable (entry.model)) + where + "  "
        + versionOrUnknown (entry.versionBefore) + " -> " + versionOrUnknown (entry.versionAfter) + "  "
        + (entry.outcome.empty() ? std::string ("?") : printable (entry.outcome));

    // Its process ended without completing it: no record reached or duration is known.
    if (entry.outcome == "interrupted" && entry.cause == HISTORY_CAUSE_UNFINISHED)
        return line + ": " + HISTORY_UNFINISHED_MESSAGE + filesText (entry) + byText (entry);

    if (! entry.cause.empty() || entry.answerCode >= 0)
    {
        char answer[32] = "";

        if (entry.answerCode >= 0)
            std::snprintf (answer, sizeof (answer), "%sanswer 0x%02X", entry.cause.empty() ? "" : ", ", static_cast<unsigned> (entry.answerCode));

        line += " (" + printable (entry.cause) + answer + ")";
    }

    if (endedEarly (entry) && entry.reachedRecord >= 0)
    {
        const int fileIndex = entry.reachedFile == 1 ? 1 : 0;
        const auto& reached = entry.files[fileIndex].name;
        // The entry keeps the record's index; people count from 1, as the update's own messages do.
        line += " at record " + std::to_string (entry.reachedRecord + 1) + " of "
            + (reached.empty() ? std::string (filePartName (fileIndex)) : printable (reached));
    }

    char duration[48];
    std::snprintf (duration, sizeof (duration), " in %.1f s", entry.durationSeconds);
    return line + filesText (entry) + byText (entry) + (entry.outcome == HISTORY_IN_PROGRESS ? "" : duration);
}

// Each attempt once: an in-progress line whose attempt was completed in a
// later line is left out, and one whose process is gone reads as interrupted.
std::vector<HistoryLine> parseLines (const std::vector<std::string>& lines)
{
    std::vector<HistoryLine> parsed;

    for (size_t i = 0; i < lines.size(); ++i)
    {
        if (isBlank (lines[i]))
            continue;

        HistoryLine line;
        line.lineNumber = i + 1;
        line.damaged = ! parseHistoryEntry (lines[i], line.entry);
        parsed.push_back (std::move (line));
    }

    std::vector<HistoryEntry> entries;

    for (const auto& line : parsed)
        entries.push_back (line.entry);

    const auto superseded = completedLater (entries);
    std::vector<HistoryLine> shown;

    for (size_t i = 0; i < parsed.size(); ++i)
    {
        if (superseded[i])
            continue;

        if (! parsed[i].damaged)
            settleUnfinished (parsed[i].entry, isProcessRunning);

        shown.push_back (std::move (parsed[i]));
    }

    return shown;
}

// Where the newest `last` entries start (0 for all); a damaged line before
// them is left unmentioned with them.
size_t firstShown (const std::vector<HistoryLine>& lines, int last)
{
    if (last <= 0)
        return 0;

    size_t entries = 0;

    for (size_t i = lines.size(); i > 0; --i)
        if (! lines[i - 1].damaged && ++entries == static_cast<size_t> (last))
            return i - 1;

    return 0;
}
} // namespace

int historyCommand (const CommandLine& line, ConsoleStreams& streams)
{
    const UpdateHistory history (UpdateHistory::defaultFile());
    const auto path = history.getFile().getFullPathName().toStdString();

    if (path.empty())
        return finishCommand (streams, line.json, "history", EXIT_HISTORY_UNREADABLE,
                              "the system names no folder for the history (on Linux HOME or XDG_STATE_HOME)");

    std::vector<std::string> lines;

    switch (history.readLines (lines))
    {
        case UpdateHistory::ReadResult::missing:
            if (! line.json)
                streams.out << "No update history yet (" << path << ").\n";

            return finishCommand (streams, line.json, "history", EXIT_DONE, line.json ? "no update history yet at " + path : std::string());

        case UpdateHistory::ReadResult::failed:
            return finishCommand (streams, line.json, "history", EXIT_HISTORY_UNREADABLE,
                                  "cannot read the history " + path + " (not a regular file, or not readable)");

        case UpdateHistory::ReadResult::read:
            break;
    }

    const auto parsed = parseLines (lines);
    size_t shown = 0;

    for (size_t i = firstShown (parsed, line.last); i < parsed.size(); ++i)
    {
        const auto& entry = parsed[i];
        const auto damage = "line " + std::to_string (entry.lineNumber) + " of " + path + " is damaged; skipped";

        if (line.json && entry.damaged)
            streams.out << JsonLine ("note").number ("line", static_cast<int64_t> (entry.lineNumber)).text ("message", damage).str() << '\n';
        else if (entry.damaged)
            streams.err << "kvx-update: " << damage << '\n';
        else if (line.json)
            streams.out << historyEntryJson (entry.entry) << '\n';
        else
            streams.out << describe (entry.entry) << '\n';

        shown += entry.damaged ? 0 : 1;
    }

    if (shown == 0 && ! line.json)
        streams.out << "No update in the history (" << path << ").\n";

    return finishCommand (streams, line.json, "history", EXIT_DONE, {});
}
