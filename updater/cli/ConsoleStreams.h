#pragma once

#include <ostream>

// Where a command writes: its results and progress, its complaints, and
// whether the results go to a terminal (a progress bar redraws its line
// there; elsewhere progress comes as plain lines).
struct ConsoleStreams
{
    std::ostream& out;
    std::ostream& err;
    bool terminal = false;
};
