// kvx-update: the command-line front end of the updater.
#include "Commands.h"

#include "ConsoleServices.h"
#include "OutputWriter.h"

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace
{
// The standard stream, written from the writer's thread alone.
OutputWriter::Sink sinkOf (std::FILE* stream)
{
    return [stream] (const char* data, size_t length) { return writeToStandardStream (stream, data, length); };
}
} // namespace

int main (int argc, char* argv[])
{
    const std::vector<std::string> arguments (argv + 1, argv + argc);
    int exitCode = 0;

    {
        // The command never writes to the standard streams itself: a stopped
        // terminal or an unread pipe blocks only the writers' threads. Leaving
        // this block waits until they have written everything.
        OutputWriter outWriter (sinkOf (stdout));
        OutputWriter errWriter (sinkOf (stderr));
        OutputWriterBuffer outBuffer (outWriter);
        OutputWriterBuffer errBuffer (errWriter);
        std::ostream out (&outBuffer);
        std::ostream err (&errBuffer);
        ConsoleStreams streams { out, err, isTerminal (stdout) };
        exitCode = runKvxUpdate (arguments, streams);
        out.flush();
        err.flush();
    }

    return exitCode;
}
