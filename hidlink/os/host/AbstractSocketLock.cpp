#include "AbstractSocketLock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <algorithm>

namespace hidos
{

namespace
{

// Binds the name, or reports why not through errno.
int tryBind (const std::string& name)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;

    // The leading NUL selects the abstract namespace; longer names are cut
    // to what the address can hold.
    const size_t length = std::min (name.size(), sizeof (address.sun_path) - 1);
    std::memcpy (address.sun_path + 1, name.data(), length);

    const int descriptor = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (descriptor < 0)
        return -1;

    const auto addressLength = static_cast<socklen_t> (offsetof (sockaddr_un, sun_path) + 1 + length);

    if (bind (descriptor, reinterpret_cast<const sockaddr*> (&address), addressLength) != 0)
    {
        const int bindError = errno;
        close (descriptor);
        errno = bindError;
        return -1;
    }

    return descriptor;
}

} // namespace

bool abstractNameInUse (const std::string& name)
{
    const int probe = tryBind (name);

    if (probe >= 0)
    {
        close (probe);
        return false;
    }

    return errno == EADDRINUSE;
}

int bindAbstractName (const std::string& name)
{
    return tryBind (name);
}

void releaseAbstractName (int descriptor)
{
    if (descriptor >= 0)
        close (descriptor);
}

} // namespace hidos
