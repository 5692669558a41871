#pragma once

// How one run of a command ended: its exit code and what it wrote.

#include <string>

struct CommandRun
{
    int exitCode = -1;
    std::string out;
    std::string err;
};
