/*
 * Keeps the newest figures of each row next to those last shown, and writes when they differ
 * enough or enough time has passed. On a terminal without JSON, update() redraws all rows as one
 * block over the previous one; otherwise showLine() sends one row as progress, with the row's
 * index as its slot so that rows do not replace each other. finish() brings out what update() held
 * back.
 */
#include "ProgressBoard.h"

#include "OutputWriter.h"
#include "ProgressDisplay.h"
#include "UpdateFileCheck.h"

#include "record/JsonLine.h"

#include <algorithm>
#include <cstdio>

namespace
{
constexpr auto BLOCK_REDRAW_INTERVAL = std::chrono::milliseconds (100);
// Moves the cursor to the start of the line that many lines up; clears a line.
constexpr const char* CURSOR_UP_FORMAT = "\x1b[%zuF";
constexpr const char* CLEAR_LINE = "\x1b[2K";

JsonLine controllerField (const ProgressBoard::Row& row)
{
    JsonLine field;
    field.number ("hidNo", row.hidNo).text ("path", row.path);

    if (row.port.empty())
        field.null ("port");
    else
        field.text ("port", row.port);

    return field;
}
} // namespace

// Members are initialised in declaration order: rows holds the moved vector before shown takes its
// size, and started is set before lastDrawn copies it.
ProgressBoard::ProgressBoard (ConsoleStreams& consoleStreams, bool jsonOutput, int mainRecords, int usbRecords, std::vector<Row> boardRows)
    : streams (consoleStreams),
      json (jsonOutput),
      records { mainRecords, usbRecords },
      total (mainRecords + usbRecords),
      started (Clock::now()),
      rows (std::move (boardRows)),
      shown (rows.size()),
      lastDrawn (started)
{
    for (auto& row : shown)
        row.lastShown = started;
}

void ProgressBoard::update (size_t row, int acknowledged, int fileIndex, const std::string& state, Clock::time_point now)
{
    if (row >= rows.size())
        return;

    auto& entry = shown[row];
    // Clamped because the bar's length is computed from the count and fileIndex selects one of the
    // two entries of records.
    entry.acknowledged = std::clamp (acknowledged, 0, total);
    entry.fileIndex = std::clamp (fileIndex, 0, 1);
    entry.state = state;

    if (streams.terminal && ! json)
    {
        // The whole block at once, now and then, and at once when a state changes.
        if (! blockDrawn || entry.state != entry.stateShown || now - lastDrawn >= BLOCK_REDRAW_INTERVAL)
        {
            lastDrawn = now;
            drawBlock();
        }

        return;
    }

    // Rounded down: of 250 records, 74 give tenth 2 and 75 give 3, which makes a plain line due.
    // With JSON a due time is not enough by itself; the count must have moved too, so a stalled
    // row is not repeated.
    const int tenth = total > 0 ? entry.acknowledged * 10 / total : 10;
    const bool due = entry.fileIndex != entry.fileShown || entry.state != entry.stateShown
        || (json ? now - entry.lastShown >= ProgressDisplay::JSON_INTERVAL && entry.acknowledged != entry.acknowledgedShown : tenth != entry.tenthShown);

    if (due)
        showLine (row, now);
}

void ProgressBoard::finish (Clock::time_point now)
{
    if (streams.terminal && ! json)
    {
        drawBlock();
    }
    else
    {
        // Rows whose last count and state are already out are not repeated.
        for (size_t row = 0; row < rows.size(); ++row)
            if (shown[row].acknowledged != shown[row].acknowledgedShown || shown[row].state != shown[row].stateShown)
                showLine (row, now);
    }

    streams.out.flush();
}

void ProgressBoard::showLine (size_t row, Clock::time_point now)
{
    auto& entry = shown[row];
    // With 200 main and 50 USB records, 230 acknowledged in the second file are 30 of 50; a count
    // still below 200 gives 0, not a negative number.
    const int inFile = std::clamp (entry.acknowledged - (entry.fileIndex == 1 ? records[0] : 0), 0, records[entry.fileIndex]);
    // Marked as shown on being handed over; a blocked output may still have this line replaced by
    // the row's next one.
    entry.lastShown = now;
    entry.tenthShown = total > 0 ? entry.acknowledged * 10 / total : 10;
    entry.fileShown = entry.fileIndex;
    entry.stateShown = entry.state;
    entry.acknowledgedShown = entry.acknowledged;

    if (json)
    {
        const double seconds = std::chrono::duration<double> (now - started).count();
        JsonLine line ("progress");
        line.object ("controller", controllerField (rows[row]));
        line.text ("file", filePartName (entry.fileIndex)).number ("fileRecords", inFile).number ("fileTotal", records[entry.fileIndex]);
        line.number ("records", entry.acknowledged).number ("total", total).real ("rate", seconds > 0 ? entry.acknowledged / seconds : 0.0);
        line.text ("state", entry.state);
        writeProgress (streams.out, static_cast<int> (row), line.str() + '\n');
        return;
    }

    writeProgress (streams.out, static_cast<int> (row),
                   "HID " + std::to_string (rows[row].hidNo) + ": " + filePartName (entry.fileIndex) + ": " + std::to_string (inFile) + "/"
                       + std::to_string (records[entry.fileIndex]) + " records, " + std::to_string (entry.acknowledged) + "/"
                       + std::to_string (total) + " in all (" + std::to_string (total > 0 ? entry.acknowledged * 100 / total : 100)
                       + "%), " + entry.state + "\n");
}

std::string ProgressBoard::rowText (size_t row) const
{
    const auto& entry = shown[row];
    // Rounded down, so the bar is full only when everything is acknowledged: 249 of 250 fill 29 of
    // 30.
    const int filled = total > 0 ? entry.acknowledged * ProgressDisplay::BAR_WIDTH / total : ProgressDisplay::BAR_WIDTH;
    std::string bar (static_cast<size_t> (filled), '#');
    bar.append (static_cast<size_t> (ProgressDisplay::BAR_WIDTH - filled), '.');
    char text[256];
    std::snprintf (text, sizeof (text), "HID %-3d %-4s [%s] %5d/%d records  %s", rows[row].hidNo, filePartName (entry.fileIndex),
                   bar.c_str(), entry.acknowledged, total, entry.state.c_str());
    return text;
}

void ProgressBoard::drawBlock()
{
    if (rows.empty())
        return;

    // Back to the block's first line, then each row over its old one.
    std::string block;

    // Each row ends with a newline, so the cursor rests below the block: for 3 rows, 3 lines up is
    // the first row.
    if (blockDrawn)
    {
        char up[32];
        std::snprintf (up, sizeof (up), CURSOR_UP_FORMAT, rows.size());
        block += up;
    }

    for (size_t row = 0; row < rows.size(); ++row)
    {
        block += CLEAR_LINE + rowText (row) + '\n';
        shown[row].stateShown = shown[row].state;
        shown[row].acknowledgedShown = shown[row].acknowledged;
    }

    // A block's first drawing is kept: each later one only moves up over it,
    // so it may replace a later one still waiting on a blocked terminal.
    if (blockDrawn)
    {
        // Redrawings start and end at the same cursor position, so one skipped on a blocked
        // terminal does not shift the next.
        writeProgress (streams.out, 0, block);
    }
    else
    {
        streams.out << block;
        streams.out.flush();
    }

    blockDrawn = true;
}
