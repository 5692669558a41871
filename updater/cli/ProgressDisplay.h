#pragma once

#include "ConsoleStreams.h"

#include <chrono>
#include <string>

// Shows a transfer's progress: on a terminal a bar with the records sent, the
// rate and the time left, redrawn in place; otherwise a plain line at each
// tenth of the way; with --json a progress object now and then.
class ProgressDisplay final
{
public:
    using Clock = std::chrono::steady_clock;

    // Shared with the board of several controllers.
    static constexpr int BAR_WIDTH = 30;
    static constexpr auto JSON_INTERVAL = std::chrono::milliseconds (500);

    ProgressDisplay (ConsoleStreams& streams, bool json, int mainRecords, int usbRecords);

    // acknowledged: records of both files acknowledged so far; fileIndex: the
    // file under way. Shows only what is due.
    void update (int acknowledged, int fileIndex, Clock::time_point now);
    // The last state, always shown; ends the bar's line.
    void finish (int acknowledged, int fileIndex, Clock::time_point now);

private:
    void show (int acknowledged, int fileIndex, Clock::time_point now);

    ConsoleStreams& streams;
    const bool json;
    const int records[2];
    const int total;
    const Clock::time_point started;
    Clock::time_point lastShown;
    int lastTenth = -1;
    int lastAcknowledged = -1;
    int lastFile = -1;
    bool barDrawn = false;
};
