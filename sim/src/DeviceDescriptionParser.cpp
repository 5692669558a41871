// "PID[@REV][:key=value]..." and comma-separated lists of them, read from the
// environment and from the control socket: strict, bounded, all or nothing.
#include "SimPeer.h"

#include "PeerSettings.h"
#include "TextNumbers.h"

namespace kvxsim
{

namespace
{
constexpr size_t MAX_DESCRIPTION_CHARS = 256;
constexpr size_t MAX_OPTION_KEY_CHARS = 32;
constexpr size_t MAX_OPTION_VALUE_CHARS = 32;
constexpr size_t MAX_OPTIONS = 16;
// As many devices as the library has HID numbers.
constexpr size_t MAX_DEVICES_IN_LIST = 128;

constexpr char REVISION_SEPARATOR = '@';
constexpr char OPTION_SEPARATOR = ':';
constexpr char VALUE_SEPARATOR = '=';
constexpr char LIST_SEPARATOR = ',';

bool isKeyChar (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool isValueChar (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || c == '_' || c == '.' || c == '-';
}

// A key starts with a lower-case letter, so "9a" and "_a" are refused although isKeyChar takes
// those characters further on.
bool isValidKey (const std::string& key)
{
    if (key.empty() || key.size() > MAX_OPTION_KEY_CHARS || ! (key[0] >= 'a' && key[0] <= 'z'))
        return false;

    for (const char c : key)
        if (! isKeyChar (c))
            return false;

    return true;
}

// The value characters include none of the four separators. So "a=b=c", which parseOption cuts at
// the first '=', fails here because of the '=' left in "b=c".
bool isValidValue (const std::string& value)
{
    if (value.empty() || value.size() > MAX_OPTION_VALUE_CHARS)
        return false;

    for (const char c : value)
        if (! isValueChar (c))
            return false;

    return true;
}

// Keeps empty pieces: "a::b" gives "a", "" and "b", and a trailing separator gives an empty last
// piece. The result has at least one piece, even for empty text, so callers may read the first
// without a check.
std::vector<std::string> split (const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;

    for (;;)
    {
        const size_t end = text.find (separator, start);

        if (end == std::string::npos)
        {
            parts.push_back (text.substr (start));
            return parts;
        }

        parts.push_back (text.substr (start, end - start));
        start = end + 1;
    }
}

// Adds the option to the map only after all checks pass. A malformed or repeated option returns
// false without touching reason; only checkPeerOption writes it.
bool parseOption (const std::string& text, std::map<std::string, std::string>& options, std::string& reason)
{
    const size_t equals = text.find (VALUE_SEPARATOR);

    if (equals == std::string::npos)
        return false;

    const std::string key = text.substr (0, equals);
    const std::string value = text.substr (equals + 1);

    if (! isValidKey (key) || ! isValidValue (value) || options.count (key) != 0)
        return false;

    // Options of other owners (the bus) pass on unread; the controller's own
    // are checked here so that a bad value is refused at plug time.
    if (! checkPeerOption (key, value, reason))
        return false;

    options[key] = value;
    return true;
}
} // namespace

bool parseDeviceDescription (const std::string& text, DeviceDescription& description)
{
    std::string reason;
    return parseDeviceDescription (text, description, reason);
}

// Builds the result in a local and copies it out at the end, so description is untouched on
// failure. A false return can leave reason empty, since only the option check fills it.
bool parseDeviceDescription (const std::string& text, DeviceDescription& description, std::string& reason)
{
    reason.clear();

    if (text.empty() || text.size() > MAX_DESCRIPTION_CHARS)
        return false;

    const auto parts = split (text, OPTION_SEPARATOR);

    // The extra part is the identity before the first ':'.
    if (parts.size() > MAX_OPTIONS + 1)
        return false;

    DeviceDescription result;
    const std::string& identity = parts[0];
    const size_t at = identity.find (REVISION_SEPARATOR);

    // Without '@', at is npos and substr takes the whole identity: "B3E5" and "B3E5@0102" both
    // give B3E5 here.
    if (! parseHex4 (identity.substr (0, at), result.productId))
        return false;

    // "B3E5@" is refused, because the empty text after '@' is not four digits; with no '@' the
    // revision keeps its default.
    if (at != std::string::npos && ! parseHex4 (identity.substr (at + 1), result.revision))
        return false;

    for (size_t i = 1; i < parts.size(); ++i)
        if (! parseOption (parts[i], result.options, reason))
            return false;

    description = result;
    return true;
}

bool parseDeviceList (const std::string& text, std::vector<DeviceDescription>& descriptions)
{
    std::string reason;
    return parseDeviceList (text, descriptions, reason);
}

bool parseDeviceList (const std::string& text, std::vector<DeviceDescription>& descriptions, std::string& reason)
{
    reason.clear();

    // No text is no device; an empty entry inside a list is a mistake.
    if (text.empty())
    {
        descriptions.clear();
        return true;
    }

    // Bounds the text before split copies it: 128 entries of 256 characters, each with a
    // separator, make 32896.
    if (text.size() > MAX_DEVICES_IN_LIST * (MAX_DESCRIPTION_CHARS + 1))
        return false;

    const auto entries = split (text, LIST_SEPARATOR);

    if (entries.size() > MAX_DEVICES_IN_LIST)
        return false;

    std::vector<DeviceDescription> result;

    for (const auto& entry : entries)
    {
        DeviceDescription description;

        // One bad entry refuses the whole list, and reason is then that entry's, since each call
        // clears it first.
        if (! parseDeviceDescription (entry, description, reason))
            return false;

        result.push_back (description);
    }

    descriptions = std::move (result);
    return true;
}

} // namespace kvxsim
