// kvx-update: the command-line front end of the updater.
#include "Commands.h"

#include "ConsoleServices.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

int main (int argc, char* argv[])
{
    const std::vector<std::string> arguments (argv + 1, argv + argc);
    ConsoleStreams streams { std::cout, std::cerr, isTerminal (stdout) };
    return runKvxUpdate (arguments, streams);
}
