/*
 * Turns the names and numbers that identify a device into a Windows-style interface path.
 * ParseHidId and ParseUsbInterfaceName take the ids, port and interface number out of text, and
 * BuildInterfacePath joins such values into one string, in the USB form when a port path is set
 * and in the bus form otherwise. Malformed text makes the two parsers return false with the
 * caller's outputs untouched.
 */
#include "HidrawInterfacePath.h"

#include <cstdio>
#include <cstdlib>

namespace hidlinux
{

const char* const HID_INTERFACE_GUID_TEXT = "{4d1e55b2-f16f-11cf-88cb-001111000030}";

constexpr int MAX_INTERFACE_NUMBER = 255;
constexpr size_t MAX_PATH_PART_CHARS = 128;

namespace
{

bool IsPortPathChar (char c)
{
    return (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool IsValidPortPath (const std::string& text)
{
    if (text.empty() || text.size() > MAX_PATH_PART_CHARS)
        return false;
    for (char c : text)
        if (! IsPortPathChar (c))
            return false;
    return true;
}

// Windows keeps instance ids free of '#' and '\', which separate the
// parts of a path, and spells them in one case; physical paths of other buses
// are free text, so everything else becomes '_'.
std::string InstanceIdFromText (const std::string& text)
{
    std::string id;
    for (char c : text.substr (0, MAX_PATH_PART_CHARS))
    {
        // For example, "AA:BB/input0" becomes "aa:bb_input0".
        if (c >= 'A' && c <= 'Z')
            id += static_cast<char> (c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || IsPortPathChar (c) || c == ':' || c == '_')
            id += c;
        else
            id += '_';
    }
    return id;
}

bool ParseHex (const std::string& text, unsigned long maximum, unsigned long& value)
{
    // Eight hex digits fit in an unsigned long, so strtoul cannot overflow. Leading zeros pass:
    // "0000B3E5" gives 0xB3E5, within a maximum of 0xFFFF.
    if (text.empty() || text.size() > 8)
        return false;
    for (char c : text)
        if (! ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    value = std::strtoul (text.c_str(), nullptr, 16);
    return value <= maximum;
}

bool ParseDecimal (const std::string& text, unsigned long maximum, unsigned long& value)
{
    if (text.empty() || text.size() > 3)
        return false;
    // Checked before strtoul, which would by itself accept leading spaces or a sign.
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    value = std::strtoul (text.c_str(), nullptr, 10);
    return value <= maximum;
}

} // namespace

std::string BuildInterfacePath (const HidrawIdentity& identity)
{
    char ids[32];
    std::snprintf (ids, sizeof (ids), "vid_%04x&pid_%04x", identity.vendorId, identity.productId);

    std::string path = "\\\\?\\hid#";
    path += ids;

    if (! identity.usbPortPath.empty())
    {
        // An identity with a port but the default interface number of -1 is refused here too.
        if (! IsValidPortPath (identity.usbPortPath)
            || identity.interfaceNumber < 0 || identity.interfaceNumber > MAX_INTERFACE_NUMBER)
            return {};

        char interfacePart[16];
        // The number is written in hex, so interface 10 gives "&mi_0a".
        std::snprintf (interfacePart, sizeof (interfacePart), "&mi_%02x", identity.interfaceNumber);
        path += interfacePart;
        path += "#usb-" + identity.usbPortPath;
    }
    else
    {
        // Without this text, two devices with the same ids on the same bus type would get the same
        // path.
        if (identity.physicalPath.empty())
            return {};
        char busPart[16];
        std::snprintf (busPart, sizeof (busPart), "#bus%04x-", identity.busType);
        path += busPart;
        path += InstanceIdFromText (identity.physicalPath);
    }

    path += '#';
    path += HID_INTERFACE_GUID_TEXT;
    return path;
}

bool ParseHidId (const std::string& text, uint16_t& busType, uint16_t& vendorId, uint16_t& productId)
{
    const auto first = text.find (':');
    // Only the first two colons split the text; a third stays in the product part and fails
    // ParseHex.
    const auto second = first == std::string::npos ? std::string::npos : text.find (':', first + 1);
    if (second == std::string::npos)
        return false;

    unsigned long bus = 0, vendor = 0, product = 0;
    if (! ParseHex (text.substr (0, first), 0xFFFF, bus)
        || ! ParseHex (text.substr (first + 1, second - first - 1), 0xFFFF, vendor)
        || ! ParseHex (text.substr (second + 1), 0xFFFF, product))
        return false;

    busType = static_cast<uint16_t> (bus);
    vendorId = static_cast<uint16_t> (vendor);
    productId = static_cast<uint16_t> (product);
    return true;
}

bool ParseUsbInterfaceName (const std::string& name, std::string& portPath, int& interfaceNumber)
{
    const auto colon = name.find (':');
    if (colon == std::string::npos)
        return false;
    // The search starts at the colon because the port path may hold dots itself: "1-1.2:1.0"
    // splits into port "1-1.2", configuration 1 and interface 0.
    const auto dot = name.find ('.', colon);
    if (dot == std::string::npos)
        return false;

    const std::string port = name.substr (0, colon);
    unsigned long configuration = 0, number = 0;
    // The configuration is parsed only to check the name's form; its value is not passed on.
    if (! IsValidPortPath (port)
        || ! ParseDecimal (name.substr (colon + 1, dot - colon - 1), MAX_INTERFACE_NUMBER, configuration)
        || ! ParseDecimal (name.substr (dot + 1), MAX_INTERFACE_NUMBER, number))
        return false;

    portPath = port;
    interfaceNumber = static_cast<int> (number);
    return true;
}

} // namespace hidlinux
