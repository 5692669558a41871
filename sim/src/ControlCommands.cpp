/*
 * Turns one line of text into a call on SimBusControl and its result into reply text.
 * runControlCommand refuses overlong lines and control characters first, then takes the first word
 * off a copy of the line and hands the remainder to the handler for that command. Each handler
 * consumes its words from that remainder with nextWord, checks them, and calls the bus only once
 * the whole line has proved well formed. Nothing is kept between calls, so a command's lasting
 * effects are those of the bus.
 */
#include "ControlCommands.h"

#include "TextNumbers.h"

#include <vector>

namespace kvxsim
{

namespace
{
// Low enough that the cast to int in readDeviceId cannot overflow.
constexpr uint32_t MAX_DEVICE_ID = 1000000;
constexpr size_t MAX_KIND_CHARS = 32;
constexpr size_t MAX_ARGUMENT_CHARS = 32;
constexpr char FAULT_ARGUMENT_SEPARATOR = ':';

const char* const OK_LINE = "OK\n";

std::string error (const std::string& reason)
{
    return "ERROR " + reason + "\n";
}

bool isBlank (char c)
{
    return c == ' ' || c == '\t';
}

// Printable text, tabs, and the bytes of UTF-8 sequences (paths may hold
// them); no other control characters.
bool hasOnlyTextBytes (const std::string& line)
{
    for (const char c : line)
    {
        // Where plain char is signed, UTF-8 bytes from 0x80 up are negative and would count as
        // below 0x20; the cast prevents that.
        const auto byte = static_cast<unsigned char> (c);

        if ((byte < 0x20 && c != '\t') || byte == 0x7F)
            return false;
    }

    return true;
}

// Splits off the next blank-separated word; rest keeps what follows the blanks after it.
std::string nextWord (std::string& rest)
{
    size_t start = 0;

    while (start < rest.size() && isBlank (rest[start]))
        ++start;

    size_t end = start;

    while (end < rest.size() && ! isBlank (rest[end]))
        ++end;

    const std::string word = rest.substr (start, end - start);

    while (end < rest.size() && isBlank (rest[end]))
        ++end;

    // Blanks behind the word go too, so rest.empty() means no further word even if the line ends
    // in blanks. "fault 3 open" gives "fault" and leaves "3 open".
    rest.erase (0, end);
    return word;
}

// Leaves id untouched when the text is refused.
bool readDeviceId (const std::string& text, int& id)
{
    uint32_t value = 0;

    if (! parseDecimal (text, MAX_DEVICE_ID, value))
        return false;

    id = static_cast<int> (value);
    return true;
}

// Empty text passes, so a caller that needs a word must test for that itself, as setFault does for
// the kind but not for the argument.
bool isWordOf (const std::string& text, size_t maximum, bool (*allowed) (char))
{
    if (text.size() > maximum)
        return false;

    for (const char c : text)
        if (! allowed (c))
            return false;

    return true;
}

bool isKindChar (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool isArgumentChar (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || c == '_' || c == '.' || c == '-';
}

//==============================================================================
std::string listDevices (SimBusControl& bus, const std::string& rest)
{
    if (! rest.empty())
        return error ("usage: list");

    std::string reply;

    for (const auto& row : bus.listDevices())
        reply += std::to_string (row.id) + " " + formatHex4 (row.productId) + " "
            + formatHex4 (row.revision) + " " + row.state + "\n";

    return reply + OK_LINE;
}

std::string plugDevice (SimBusControl& bus, std::string rest)
{
    const std::string text = nextWord (rest);
    DeviceDescription description;

    if (text.empty() || ! rest.empty())
        return error ("usage: plug PID[@REV][:key=value]...");

    std::string reason;

    if (! parseDeviceDescription (text, description, reason))
        return error (reason.empty() ? "malformed device description" : reason);

    const int id = bus.plugDevice (description);

    if (id < 0)
        return error ("the bus refused the device");

    return std::to_string (id) + "\n" + OK_LINE;
}

std::string unplugDevice (SimBusControl& bus, std::string rest)
{
    int id = 0;

    // The order matters: nextWord must shorten rest before rest.empty() can tell whether anything
    // follows the id.
    if (! readDeviceId (nextWord (rest), id) || ! rest.empty())
        return error ("usage: unplug ID");

    if (! bus.unplugDevice (id))
        return error ("no device " + std::to_string (id) + " to unplug");

    return OK_LINE;
}

std::string setFault (SimBusControl& bus, std::string rest)
{
    int id = 0;
    const bool haveId = readDeviceId (nextWord (rest), id);
    const std::string fault = nextWord (rest);

    if (! haveId || fault.empty() || ! rest.empty())
        return error ("usage: fault ID KIND[:ARG]");

    // Only the first colon splits: "read:5" gives kind "read" and argument "5", while "read:5:6"
    // leaves "5:6", refused because isArgumentChar allows no colon. Without a colon, find returns
    // npos and substr takes the whole word as the kind.
    const size_t colon = fault.find (FAULT_ARGUMENT_SEPARATOR);
    const std::string kind = fault.substr (0, colon);
    const std::string argument = colon == std::string::npos ? std::string() : fault.substr (colon + 1);

    if (kind.empty() || ! isWordOf (kind, MAX_KIND_CHARS, isKindChar)
        || ! isWordOf (argument, MAX_ARGUMENT_CHARS, isArgumentChar))
        return error ("malformed fault");

    if (! bus.setFault (id, kind, argument))
        return error ("fault " + fault + " refused for device " + std::to_string (id));

    return OK_LINE;
}

std::string writeImages (SimBusControl& bus, std::string rest)
{
    int id = 0;

    // The directory is the rest of the line, so it may hold blanks.
    if (! readDeviceId (nextWord (rest), id) || rest.empty())
        return error ("usage: image ID DIR");

    // The server's working directory is not the caller's: only absolute paths.
    if (rest[0] != '/')
        return error ("the directory must be an absolute path");

    // Blanks at the end of the line are still part of the directory name here.
    if (! bus.writeImages (id, rest))
        return error ("cannot write the images of device " + std::to_string (id));

    return OK_LINE;
}
} // namespace

std::string runControlCommand (SimBusControl& bus, const std::string& line)
{
    // The server cuts an overlong line to 4201 bytes, one above the limit, so that this test
    // refuses it.
    if (line.size() > MAX_COMMAND_BYTES)
        return error ("command too long");

    // A line ended by CR LF fails here, as the server cuts at the LF and the CR stays.
    if (! hasOnlyTextBytes (line))
        return error ("control characters in the command");

    std::string rest = line;
    const std::string command = nextWord (rest);

    if (command.empty())
        return error ("empty command");

    if (command == "list")
        return listDevices (bus, rest);

    if (command == "plug")
        return plugDevice (bus, rest);

    if (command == "unplug")
        return unplugDevice (bus, rest);

    if (command == "fault")
        return setFault (bus, rest);

    if (command == "image")
        return writeImages (bus, rest);

    return error ("unknown command");
}

} // namespace kvxsim
