/*
 * Takes one kvx-update call from its arguments to its exit code. The parsed line picks a command,
 * which gets the same line and streams and whose return value is passed on unchanged. A command
 * line that cannot be parsed leaves the switch and ends below it, while an exception from a
 * command becomes an internal failure. Both finish through the same ending the commands use, so a
 * JSON reader gets a result object there too.
 */
#include "Commands.h"

#include "ExitCodes.h"

#include "record/JsonLine.h"

#include <exception>

#ifndef KVX_VERSION_TEXT
#error "the build gives the project version as KVX_VERSION_TEXT"
#endif

int finishCommand (ConsoleStreams& streams, bool json, const char* command, int exitCode, const std::string& message,
                   const std::function<void (JsonLine&)>& resultFields)
{
    if (json)
    {
        JsonLine result ("result");
        result.text ("command", command).number ("exitCode", exitCode).text ("outcome", exitCodeName (exitCode));

        // The key is written even without a text, as null, so a reader need not test whether it is
        // there.
        if (message.empty())
            result.null ("message");
        else
            result.text ("message", message);

        // The default argument is an empty function, and calling that would throw.
        if (resultFields)
            resultFields (result);

        streams.out << result.str() << '\n';
    }
    else if (exitCode != EXIT_DONE && ! message.empty())
    {
        // A message given with EXIT_DONE is dropped here; only JSON shows it.
        streams.err << "kvx-update: " << message << '\n';
    }

    streams.out.flush();
    streams.err.flush();
    return exitCode;
}

int runKvxUpdate (const std::vector<std::string>& arguments, ConsoleStreams& streams)
{
    const auto line = CommandLine::parse (arguments);

    try
    {
        switch (line.command)
        {
            case CommandLine::Command::help:
                streams.out << usageText();
                return EXIT_DONE;

            case CommandLine::Command::version:
                if (line.json)
                    streams.out << JsonLine ("version").text ("version", KVX_VERSION_TEXT).str() << '\n';
                else
                    streams.out << "kvx-update " << KVX_VERSION_TEXT << '\n';
                return EXIT_DONE;

            case CommandLine::Command::list: return listCommand (line, streams);
            case CommandLine::Command::check: return checkCommand (line, streams);
            case CommandLine::Command::update: return updateCommand (line, streams);
            case CommandLine::Command::history: return historyCommand (line, streams);

            case CommandLine::Command::invalid:
                break;
        }
    }
    catch (const std::exception& failure)
    {
        // Only an exhausted memory gets here; say so rather than end unexplained.
        return finishCommand (streams, line.json, "internal", EXIT_USAGE, std::string ("internal failure: ") + failure.what());
    }

    // The text form is printed here because it adds the hint about --help; the message handed to
    // finishCommand is then empty, or the error would appear twice.
    if (! line.json)
        streams.err << "kvx-update: " << line.error << "\nTry 'kvx-update --help'.\n";

    return finishCommand (streams, line.json, "usage", EXIT_USAGE, line.json ? line.error : std::string());
}
