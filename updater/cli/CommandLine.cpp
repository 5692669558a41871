/*
 * Turns the program's arguments into a CommandLine, or into one whose error holds the message to
 * show. parseCommand works in two passes: the loop reads options and sets the other words aside as
 * operands, then the checks below it test the command, its operand count and which options it
 * allows. That order is needed because options may stand before the command they belong to. The
 * small parsers at the top write their result only when they accept the text, and the first error
 * found ends the parsing.
 */
#include "CommandLine.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace
{
// HID numbers run from 0 to 127.
constexpr long HID_NO_LAST = 127;
// A Windows device instance id is at most 200 characters.
constexpr size_t MAX_PORT_CHARS = 200;

// Accepts one to three decimal digits, so signs, spaces and hex are refused before strtol sees
// them, and the length limit rules out overflow. "127" and "007" pass; "128" fails on its value
// and "0127" on its length.
bool parseHidNo (const std::string& text, int& hidNo)
{
    if (text.empty() || text.size() > 3 || text.find_first_not_of ("0123456789") != std::string::npos)
        return false;

    const long value = std::strtol (text.c_str(), nullptr, 10);

    if (value > HID_NO_LAST)
        return false;

    hidNo = static_cast<int> (value);
    return true;
}

// Long enough for any controller to restart, short enough to be a typo's limit.
constexpr long RESTART_TIMEOUT_LAST = 3600;

// Works like parseHidNo with four digits: "0" and "3600" pass, "3601" fails on its value and
// "00030" on its length.
bool parseSeconds (const std::string& text, int& seconds)
{
    if (text.empty() || text.size() > 4 || text.find_first_not_of ("0123456789") != std::string::npos)
        return false;

    const long value = std::strtol (text.c_str(), nullptr, 10);

    if (value > RESTART_TIMEOUT_LAST)
        return false;

    seconds = static_cast<int> (value);
    return true;
}

// A count of entries, 1 or more, written in decimal digits alone.
bool parseEntryCount (const std::string& text, int& count)
{
    // Position of the first digit that counts. It is npos for an empty text and for one of zeros
    // alone, which refuses a count of 0. For "0005" it is 3, leaving one digit and the value 5, so
    // leading zeros do not use up the length limit below.
    const auto digits = text.find_first_not_of ('0');

    if (text.empty() || text.find_first_not_of ("0123456789") != std::string::npos || digits == std::string::npos)
        return false;

    // More digits than an int holds cannot be a count.
    if (text.size() - digits > 10)
        return false;

    // At most ten digits get here, and 9999999999 fits a long long, so the conversion cannot
    // overflow. The comparison with INT_MAX then turns away values such as 2147483648.
    const long long value = std::strtoll (text.c_str() + digits, nullptr, 10);

    if (value > INT_MAX)
        return false;

    count = static_cast<int> (value);
    return true;
}

// The value of an option given as "--name VALUE" or "--name=VALUE"; false
// when argument is not that option. missing tells that the value is absent.
bool optionValue (const std::vector<std::string>& arguments, size_t& i, const std::string& name, std::string& value, bool& missing)
{
    const auto& argument = arguments[i];
    missing = false;

    if (argument == name)
    {
        // The next argument is taken as the value whatever it looks like: "--device --json" yields
        // "--json", which parseHidNo then refuses. Advancing i, which is the caller's loop index,
        // keeps the value from being read again as an argument of its own.
        if (i + 1 >= arguments.size())
            missing = true;
        else
            value = arguments[++i];

        return true;
    }

    // rfind with position 0 is a prefix test. For "--device=5" the name has 8 characters, so the
    // value starts at 9. "--device=" gives an empty value with missing still false, so each caller
    // has to deal with an empty value itself.
    if (argument.rfind (name + "=", 0) == 0)
    {
        value = argument.substr (name.size() + 1);
        return true;
    }

    return false;
}

// Starts from a fresh CommandLine, so whatever was parsed before the error is dropped, including
// the json flag; parse sets that one again.
CommandLine invalid (const std::string& message)
{
    CommandLine line;
    line.error = message;
    return line;
}
} // namespace

CommandLine CommandLine::parse (const std::vector<std::string>& arguments)
{
    // The search for --json has to follow this call, because parseCommand can return early, on an
    // error or at --help, before its loop reaches the option.
    auto line = parseCommand (arguments);

    // A script that asked for JSON gets it, also about a command line it got wrong.
    line.json = std::find (arguments.begin(), arguments.end(), "--json") != arguments.end();
    return line;
}

CommandLine CommandLine::parseCommand (const std::vector<std::string>& arguments)
{
    CommandLine line;
    std::vector<std::string> operands;
    // These flags record that an option was given, which its value alone cannot tell: 0, for one,
    // is a valid HID number and a valid timeout. The checks after the loop rely on them.
    bool deviceGiven = false;
    bool portGiven = false;
    bool restartTimeoutGiven = false;
    bool lastGiven = false;
    bool recordGiven = false;

    for (size_t i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        std::string value;
        bool missing = false;

        if (argument == "--json")
        {
            line.json = true;
        }
        else if (argument == "--all")
        {
            line.all = true;
        }
        else if (argument == "--help" || argument == "-h")
        {
            // Returns at once, so later arguments go unchecked and no command is needed. An error
            // in an earlier argument still wins: "--bogus --help" is refused, "--help --bogus"
            // shows the help.
            line.command = Command::help;
            return line;
        }
        else if (argument == "--version")
        {
            line.command = Command::version;
            return line;
        }
        else if (optionValue (arguments, i, "--device", value, missing))
        {
            if (missing)
                return invalid ("--device needs a HID number (0 to 127; see kvx-update list)");

            if (! parseHidNo (value, line.hidNo))
                return invalid ("--device takes a HID number from 0 to 127, not '" + value + "'");

            // hidNos gathers each number once, in the order given, while hidNo keeps the last one.
            // After "--device 5 --device 5 --device 7" the list is 5, 7 and hidNo is 7.
            if (std::find (line.hidNos.begin(), line.hidNos.end(), line.hidNo) == line.hidNos.end())
                line.hidNos.push_back (line.hidNo);

            deviceGiven = true;
        }
        else if (optionValue (arguments, i, "--port", value, missing))
        {
            if (missing || value.empty())
                return invalid ("--port needs a controller's port as kvx-update list shows it");

            // The length is limited and line breaks are refused; the message repeats no more than
            // the first 200 characters of the value.
            if (value.size() > MAX_PORT_CHARS || value.find_first_of ("\r\n") != std::string::npos)
                return invalid ("--port takes a port as kvx-update list shows it, not '" + value.substr (0, MAX_PORT_CHARS) + "'");

            // A repeated --port replaces the earlier one instead of adding to it, unlike --device.
            line.port = value;
            portGiven = true;
        }
        else if (optionValue (arguments, i, "--restart-timeout", value, missing))
        {
            if (missing)
                return invalid ("--restart-timeout needs a number of seconds (0 to 3600; 0: do not wait)");

            if (! parseSeconds (value, line.restartTimeoutSeconds))
                return invalid ("--restart-timeout takes seconds from 0 to 3600, not '" + value + "'");

            restartTimeoutGiven = true;
        }
        else if (optionValue (arguments, i, "--last", value, missing))
        {
            if (missing)
                return invalid ("--last needs the number of entries to show");

            if (! parseEntryCount (value, line.last))
                return invalid ("--last takes a number of entries from 1 up, not '" + value + "'");

            lastGiven = true;
        }
        else if (optionValue (arguments, i, "--record", value, missing))
        {
            if (missing || value.empty())
                return invalid ("--record needs the file to write the session's trace to");

            line.recordFile = value;
            recordGiven = true;
        }
        else if (argument.size() > 1 && argument[0] == '-')
        {
            // Reached only after all known options were tried. It also catches a value attached to
            // an option that takes none, such as "--json=1", and a bare "--".
            return invalid ("unknown option '" + argument + "'");
        }
        else
        {
            // A lone "-" and an empty argument count as operands too. The empty one matters for
            // check and update, where it would stand for the folder and is refused further down.
            operands.push_back (argument);
        }
    }

    if (operands.empty())
        return invalid ("no command given (list, check DIR, update DIR or history)");

    const auto& name = operands[0];
    // The count includes the command name itself: 1 for list and history, 2 for check and update,
    // which also need a folder. An unknown name gets 2 as well, but is refused before the count is
    // used.
    const size_t wanted = (name == "list" || name == "history") ? 1 : 2;

    if (name == "list")
        line.command = Command::list;
    else if (name == "check")
        line.command = Command::check;
    else if (name == "update")
        line.command = Command::update;
    else if (name == "history")
        line.command = Command::history;
    else
        return invalid ("unknown command '" + name + "' (list, check DIR, update DIR or history)");

    if (operands.size() < wanted)
        return invalid (name + " needs the folder that holds the update files");

    // operands[wanted] is the first word too many, and the comparison guarantees that it exists:
    // "check a b" has three operands and the message names 'b'.
    if (operands.size() > wanted)
        return invalid ("too many arguments for " + name + ": '" + operands[wanted] + "'");

    // --device together with --all is allowed, since it then narrows the set of controllers.
    if (deviceGiven && line.command != Command::update)
        return invalid ("--device belongs to update only");

    // A port picks exactly one controller, so it excludes both --all and a second way of picking.
    if (portGiven && (line.command != Command::update || line.all || deviceGiven))
        return invalid ("--port belongs to update of one controller, in place of --device");

    if (restartTimeoutGiven && line.command != Command::update)
        return invalid ("--restart-timeout belongs to update only");

    // An empty name would quietly mean the working folder.
    if (wanted == 2 && operands[1].empty())
        return invalid (name + " needs the folder that holds the update files, not an empty name (. for this folder)");

    if (lastGiven && line.command != Command::history)
        return invalid ("--last belongs to history only");

    if (recordGiven && line.command != Command::update)
        return invalid ("--record belongs to update only");

    // Needs no flag of its own, because --all has no value and line.all already tells whether it
    // was given.
    if (line.all && line.command != Command::update)
        return invalid ("--all belongs to update only");

    // A trace is one controller's session.
    if (line.all && recordGiven)
        return invalid ("--record traces one controller's update; leave out --all and pick it with --device");

    // Set only once all checks have passed, and only for the commands that take a folder; list and
    // history leave it at its default.
    if (wanted == 2)
        line.folder = operands[1];

    return line;
}

// Adjacent literals join into one string, so every line needs its own \n. The ranges and the rules
// on combining options are repeated here by hand: a change to HID_NO_LAST, RESTART_TIMEOUT_LAST or
// the checks in parseCommand has to be carried over to this text and to the error messages above.
const char* usageText()
{
    return "Usage: kvx-update [--json] list\n"
           "       kvx-update [--json] check DIR\n"
           "       kvx-update [--json] update DIR [--device HIDNO | --port PORT] [--restart-timeout SECONDS]\n"
           "                                      [--record FILE]\n"
           "       kvx-update [--json] update DIR --all [--device HIDNO]... [--restart-timeout SECONDS]\n"
           "       kvx-update [--json] history [--last N]\n"
           "       kvx-update --version | --help\n"
           "\n"
           "Updates the firmware of a KVX-R5, KVX-M2 or KVX-ZETA controller from the\n"
           "update files (.UPD) in DIR, as the window program does with the files beside it.\n"
           "\n"
           "Commands:\n"
           "  list           the connected controllers: HID number, model, each one's own firmware\n"
           "                 version, USB port (and serial where it reports one), path\n"
           "  check DIR      the update files in DIR for each model, and which model they serve\n"
           "  update DIR     sends the MAIN and then the USB file of DIR's model to its controller\n"
           "  history        the update attempts of both updaters, oldest first: when, which\n"
           "                 controller, the versions before and after, how it ended\n"
           "\n"
           "Options:\n"
           "  --device HIDNO  update the controller of this HID number (see list); needed\n"
           "                  when more than one controller of the model is connected\n"
           "  --port PORT     update the controller plugged into this USB port (see list);\n"
           "                  unlike a HID number it stays when controllers are re-plugged\n"
           "  --all           update every connected controller of DIR's model at once, each\n"
           "                  with its own transfer and read-back; with --device (as often as\n"
           "                  needed) only those\n"
           "  --restart-timeout SECONDS\n"
           "                  how long update waits for the controller to restart and reads\n"
           "                  its firmware version back (default 30; 0: do not wait)\n"
           "  --record FILE   update: writes a trace of the session to FILE (JSON lines:\n"
           "                  every report both ways, device events, the outcome) for a\n"
           "                  problem report; no path of yours goes into it\n"
           "  --last N        history: only the newest N entries\n"
           "  --json          one JSON object per line: devices, files, progress, history\n"
           "                  entries, the result\n"
           "  --version       the program's version\n"
           "  --help          this text\n"
           "\n"
           "Exit status:\n"
           "   0  done\n"
           "   2  usage error\n"
           "   3  no controller of the model is connected (or none with that HID number or port)\n"
           "   4  several controllers of the model are connected; pick one with --device\n"
           "   5  no usable update file in DIR\n"
           "   6  no access to the controller (on Linux: install the udev rule)\n"
           "   7  the history cannot be read\n"
           "  10  transfer failed: the controller did not answer in time\n"
           "  11  transfer failed: the controller gave a wrong answer\n"
           "  12  transfer failed: the controller was removed\n"
           "  13  transfer failed: an update file changed after it was checked\n"
           "  14  transfer interrupted\n"
           "  15  the controller restarted with another version than the update files'\n"
           "  16  the controller did not come back after the update, or its version is not\n"
           "      confirmed (the system tells no port for it; unplug and replug it, then list)\n"
           "  17  --all: some controllers were updated, others failed (each is named)\n"
           "  18  another updater is updating the controller; nothing was sent\n"
           "  19  transfer failed: not enough memory for an update file's records\n"
           "  20  the trace --record names cannot be written; nothing was sent\n"
           "With --all: 0 when every controller is done, the one code when all failed\n"
           "alike, else 17.\n"
           "\n"
           "The history is kept in $XDG_STATE_HOME/kvx-update/history.jsonl\n"
           "(~/.local/state/kvx-update/history.jsonl when XDG_STATE_HOME is not set), on\n"
           "Windows in %LOCALAPPDATA%\\KVXUpdateProgram\\history.jsonl.\n";
}
