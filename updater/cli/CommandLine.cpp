#include "CommandLine.h"

#include <algorithm>
#include <cstdlib>

namespace
{
// HID numbers run from 0 to 127.
constexpr long HID_NO_LAST = 127;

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

CommandLine invalid (const std::string& message)
{
    CommandLine line;
    line.error = message;
    return line;
}
} // namespace

CommandLine CommandLine::parse (const std::vector<std::string>& arguments)
{
    auto line = parseCommand (arguments);

    // A script that asked for JSON gets it, also about a command line it got wrong.
    line.json = std::find (arguments.begin(), arguments.end(), "--json") != arguments.end();
    return line;
}

CommandLine CommandLine::parseCommand (const std::vector<std::string>& arguments)
{
    CommandLine line;
    std::vector<std::string> operands;
    bool deviceGiven = false;

    for (size_t i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        if (argument == "--json")
        {
            line.json = true;
        }
        else if (argument == "--help" || argument == "-h")
        {
            line.command = Command::help;
            return line;
        }
        else if (argument == "--version")
        {
            line.command = Command::version;
            return line;
        }
        else if (argument == "--device" || argument.rfind ("--device=", 0) == 0)
        {
            std::string value;

            if (argument == "--device")
            {
                if (i + 1 >= arguments.size())
                    return invalid ("--device needs a HID number (0 to 127; see kvx-update list)");

                value = arguments[++i];
            }
            else
            {
                value = argument.substr (9);
            }

            if (! parseHidNo (value, line.hidNo))
                return invalid ("--device takes a HID number from 0 to 127, not '" + value + "'");

            deviceGiven = true;
        }
        else if (argument.size() > 1 && argument[0] == '-')
        {
            return invalid ("unknown option '" + argument + "'");
        }
        else
        {
            operands.push_back (argument);
        }
    }

    if (operands.empty())
        return invalid ("no command given (list, check DIR or update DIR)");

    const auto& name = operands[0];
    const size_t wanted = (name == "list") ? 1 : 2;

    if (name == "list")
        line.command = Command::list;
    else if (name == "check")
        line.command = Command::check;
    else if (name == "update")
        line.command = Command::update;
    else
        return invalid ("unknown command '" + name + "' (list, check DIR or update DIR)");

    if (operands.size() < wanted)
        return invalid (name + " needs the folder that holds the update files");

    if (operands.size() > wanted)
        return invalid ("too many arguments for " + name + ": '" + operands[wanted] + "'");

    if (deviceGiven && line.command != Command::update)
        return invalid ("--device belongs to update only");

    if (wanted == 2)
        line.folder = operands[1];

    return line;
}

const char* usageText()
{
    return "Usage: kvx-update [--json] list\n"
           "       kvx-update [--json] check DIR\n"
           "       kvx-update [--json] update DIR [--device HIDNO]\n"
           "       kvx-update --version | --help\n"
           "\n"
           "Updates the firmware of a KVX-R5, KVX-M2 or KVX-ZETA controller from the\n"
           "update files (.UPD) in DIR, as the window program does with the files beside it.\n"
           "\n"
           "Commands:\n"
           "  list           the connected controllers: model, firmware version, HID number, path\n"
           "  check DIR      the update files in DIR for each model, and which model they serve\n"
           "  update DIR     sends the MAIN and then the USB file of DIR's model to its controller\n"
           "\n"
           "Options:\n"
           "  --device HIDNO  update the controller of this HID number (see list); needed\n"
           "                  when more than one controller of the model is connected\n"
           "  --json          one JSON object per line: devices, files, progress, the result\n"
           "  --version       the program's version\n"
           "  --help          this text\n"
           "\n"
           "Exit status:\n"
           "   0  done\n"
           "   2  usage error\n"
           "   3  no controller of the model is connected (or none with that HID number)\n"
           "   4  several controllers of the model are connected; pick one with --device\n"
           "   5  no usable update file in DIR\n"
           "   6  no access to the controller (on Linux: install the udev rule)\n"
           "  10  transfer failed: the controller did not answer in time\n"
           "  11  transfer failed: the controller gave a wrong answer\n"
           "  12  transfer failed: the controller was removed\n"
           "  13  transfer failed: an update file changed after it was checked\n"
           "  14  transfer interrupted\n"
           "  19  transfer failed: not enough memory for an update file's records\n";
}
