// Faults on the simulated bus: how an argument says how often a fault fires,
// which kinds belong to the bus rather than to a device's peer, and the count
// each fault has left.
#include "SimBusImpl.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace kvxsim
{

namespace
{

// A false return leaves both outputs as they were. An argument that means "always" leaves count
// unwritten, as consume does not look at it then.
bool parseFaultCount (const std::string& argument, bool& always, int& count)
{
    if (argument.empty() || argument == "always" || argument == "on")
    {
        always = true;
        return true;
    }

    if (argument == "off")
    {
        always = false;
        count = 0;
        return true;
    }

    if (argument == "once")
    {
        always = false;
        count = 1;
        return true;
    }

    char* end = nullptr;
    const long parsed = std::strtol (argument.c_str(), &end, 10);

    // The whole argument must be a number: "12x" stops at the x and fails, and text without digits
    // leaves end at the start. A number too large for long comes back clamped to the type's limit,
    // so the range check refuses it.
    if (end == argument.c_str() || *end != 0 || parsed < 0 || parsed > 1000000)
        return false;

    always = false;
    count = static_cast<int> (parsed);
    return true;
}

} // namespace

bool isBusDeviceFault (const std::string& kind)
{
    static const char* const kinds[] = { "enum", "detail", "open", "open_read", "open_write",
                                         "caps", "read", "short_write", "vanish_on_read" };
    return std::any_of (std::begin (kinds), std::end (kinds), [&] (const char* k) { return kind == k; });
}

bool isBusFault (const std::string& kind)
{
    static const char* const kinds[] = { "interface_set", "hid_module", "instance_lock", "register", "event" };
    return std::any_of (std::begin (kinds), std::end (kinds), [&] (const char* k) { return kind == k; });
}

//==============================================================================
bool FaultSet::set (const std::string& kind, const std::string& argument)
{
    Fault fault;

    if (! parseFaultCount (argument, fault.always, fault.remaining))
        return false;

    // "off" and "0" remove the entry, so a counted fault in the map has at least one firing left,
    // which consume relies on. Setting a kind again replaces its count instead of adding to it.
    if (! fault.always && fault.remaining == 0)
        faults.erase (kind);
    else
        faults[kind] = fault;

    return true;
}

bool FaultSet::consume (const std::string& kind)
{
    const auto found = faults.find (kind);

    if (found == faults.end())
        return false;

    // With a count of 2, the first call leaves 1, the second reaches 0 and erases the entry but
    // still fires, and the third finds nothing.
    if (! found->second.always && --found->second.remaining <= 0)
        faults.erase (found);

    return true;
}

} // namespace kvxsim
