// What taking a lock means on every system: the lock held before is let go,
// the last attempt's texts are forgotten and the name is checked; the system's
// own step (os/<system>/NamedLock.cpp) sees only a valid name.
#include "os/NamedLock.h"

#include <algorithm>

namespace
{
bool isValidName (const std::string& name)
{
    return ! name.empty() && name.size() <= NamedLock::MAX_NAME_LENGTH
        && std::all_of (name.begin(), name.end(), [] (char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
           });
}
} // namespace

NamedLock::~NamedLock()
{
    release();
}

NamedLock::Outcome NamedLock::take (const std::string& name)
{
    release();
    holderText.clear();
    problemText.clear();

    if (! isValidName (name))
    {
        problemText = "\"" + name + "\" is no lock name";
        return Outcome::failed;
    }

    return takeValidName (name);
}
