#pragma once

#include "ConsoleStreams.h"

#include <chrono>
#include <string>
#include <vector>

// The progress of several transfers at once, one row per controller: on a
// terminal a block of lines (HID number, bar, records, state) redrawn in
// place; otherwise a plain line per controller at each tenth of its way and
// at each change of its state; with --json a progress object per controller
// now and then, naming it.
class ProgressBoard final
{
public:
    using Clock = std::chrono::steady_clock;

    struct Row
    {
        int hidNo = -1;
        std::string path;
        std::string port; // its USB port; empty when the system tells none
    };

    ProgressBoard (ConsoleStreams& streams, bool json, int mainRecords, int usbRecords, std::vector<Row> rows);

    // Row row: records of both files acknowledged so far, the file under way,
    // and a word or two on where it stands ("sending", "done", "failed:
    // time-out" ...). Shows only what is due.
    void update (size_t row, int acknowledged, int fileIndex, const std::string& state, Clock::time_point now);
    // Draws every row as it stands last; ends the block on a terminal.
    void finish (Clock::time_point now);
    // Something else was written to the terminal below the block: the next
    // drawing starts a new block under it rather than overwriting it.
    void startNewBlock() noexcept { blockDrawn = false; }

private:
    struct Shown
    {
        int acknowledged = 0;
        int fileIndex = 0;
        std::string state;
        int tenthShown = -1;
        int fileShown = -1;
        std::string stateShown;
        int acknowledgedShown = -1;
        Clock::time_point lastShown;
    };

    void showLine (size_t row, Clock::time_point now);
    void drawBlock();
    std::string rowText (size_t row) const;

    ConsoleStreams& streams;
    const bool json;
    const int records[2];
    const int total;
    const Clock::time_point started;
    std::vector<Row> rows;
    std::vector<Shown> shown;
    bool blockDrawn = false;
    Clock::time_point lastDrawn;
};
