/*
 * Turns one transfer's record counts into a bar, plain lines or JSON objects. update() decides by
 * time, file or tenth whether to show anything; show() works out the figures, remembers them as
 * the last shown and writes them under a single slot, so a newer one replaces one still waiting;
 * finish() shows the final figures where needed.
 */
#include "ProgressDisplay.h"

#include "OutputWriter.h"
#include "UpdateFileCheck.h"

#include "record/JsonLine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
constexpr auto BAR_REDRAW_INTERVAL = std::chrono::milliseconds (100);
// One transfer, one slot of the output's progress.
constexpr int PROGRESS_SLOT = 0;

std::string clockText (double seconds)
{
    if (! std::isfinite (seconds) || seconds < 0)
        return "--:--";

    const long whole = std::lround (seconds);
    char text[32];
    std::snprintf (text, sizeof (text), "%ld:%02ld", whole / 60, whole % 60);
    return text;
}
} // namespace

ProgressDisplay::ProgressDisplay (ConsoleStreams& consoleStreams, bool jsonOutput, int mainRecords, int usbRecords)
    : streams (consoleStreams),
      json (jsonOutput),
      records { mainRecords, usbRecords },
      total (mainRecords + usbRecords),
      started (Clock::now()),
      lastShown (started)
{
}

void ProgressDisplay::update (int acknowledged, int fileIndex, Clock::time_point now)
{
    const int tenth = total > 0 ? acknowledged * 10 / total : 10;
    bool due;

    // lastFile starts at -1, so the first update for file 0 or 1 is due at once. JSON output
    // repeats on time alone, even with an unchanged count.
    if (json)
        due = fileIndex != lastFile || now - lastShown >= JSON_INTERVAL;
    else if (streams.terminal)
        due = fileIndex != lastFile || now - lastShown >= BAR_REDRAW_INTERVAL;
    else
        due = fileIndex != lastFile || tenth != lastTenth;

    if (due)
        show (acknowledged, fileIndex, now);
}

void ProgressDisplay::finish (int acknowledged, int fileIndex, Clock::time_point now)
{
    // A line or object already shown is not repeated; the bar is redrawn with its final figures.
    const bool bar = streams.terminal && ! json;

    if (bar || acknowledged != lastAcknowledged || fileIndex != lastFile)
        show (acknowledged, fileIndex, now);

    // The bar's text has no newline of its own; this one is queued behind the last bar.
    if (bar && barDrawn)
        streams.out << '\n';

    streams.out.flush();
}

void ProgressDisplay::show (int acknowledged, int fileIndex, Clock::time_point now)
{
    // Clamped before use, as fileIndex selects an entry of records and the count sets the bar's
    // length.
    acknowledged = std::clamp (acknowledged, 0, total);
    fileIndex = std::clamp (fileIndex, 0, 1);

    const double seconds = std::chrono::duration<double> (now - started).count();
    const double rate = seconds > 0 ? acknowledged / seconds : 0.0;
    // The average rate since construction is carried forward: 300 of 1200 records in 10 s give 30
    // per second and 30 s left. With none acknowledged, -1 stands for unknown and becomes null or
    // --:--.
    const double secondsLeft = rate > 0 ? (total - acknowledged) / rate : -1.0;
    // Within the file under way.
    const int inFile = std::clamp (acknowledged - (fileIndex == 1 ? records[0] : 0), 0, records[fileIndex]);

    lastShown = now;
    lastAcknowledged = acknowledged;
    lastTenth = total > 0 ? acknowledged * 10 / total : 10;
    lastFile = fileIndex;

    if (json)
    {
        JsonLine line ("progress");
        line.text ("file", filePartName (fileIndex)).number ("fileRecords", inFile).number ("fileTotal", records[fileIndex]);
        line.number ("records", acknowledged).number ("total", total).real ("rate", rate);

        if (secondsLeft >= 0)
            line.real ("secondsLeft", secondsLeft);
        else
            line.null ("secondsLeft");

        writeProgress (streams.out, PROGRESS_SLOT, line.str() + '\n');
        return;
    }

    char rateText[32];
    std::snprintf (rateText, sizeof (rateText), "%.0f", rate);

    if (! streams.terminal)
    {
        writeProgress (streams.out, PROGRESS_SLOT, std::string (filePartName (fileIndex)) + ": " + std::to_string (inFile) + "/" + std::to_string (records[fileIndex]) + " records, " + std::to_string (acknowledged) + "/" + std::to_string (total) + " in all (" + std::to_string (total > 0 ? acknowledged * 100 / total : 100) + "%)\n");
        return;
    }

    const int filled = total > 0 ? acknowledged * BAR_WIDTH / total : BAR_WIDTH;
    std::string bar (static_cast<size_t> (filled), '#');
    bar.append (static_cast<size_t> (BAR_WIDTH - filled), '.');

    char line[256];
    // The carriage return puts the cursor back to overwrite the old bar; the trailing blank clears
    // one leftover character, as when 10:00 becomes 9:59.
    std::snprintf (line, sizeof (line), "\r%-4s [%s] %5d/%d records  %s rec/s  %s left ",
                   filePartName (fileIndex), bar.c_str(), acknowledged, total, rateText, clockText (secondsLeft).c_str());
    writeProgress (streams.out, PROGRESS_SLOT, line);
    barDrawn = true;
}
