#include "os/NamedLock.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// The kernel cuts a process's name to 15 characters.
constexpr size_t PROCESS_NAME_LIMIT = 15;

// The leading zero byte puts the name in the abstract namespace; its length
// is the address's, without a terminating zero.
socklen_t abstractAddress (const std::string& name, sockaddr_un& address)
{
    std::memset (&address, 0, sizeof (address));
    address.sun_family = AF_UNIX;
    std::memcpy (address.sun_path + 1, name.data(), name.size());
    return static_cast<socklen_t> (offsetof (sockaddr_un, sun_path) + 1 + name.size());
}

std::string readSmallFile (const std::string& path)
{
    const int fd = open (path.c_str(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return {};

    char buffer[256];
    const ssize_t got = read (fd, buffer, sizeof (buffer));
    close (fd);
    return got > 0 ? std::string (buffer, static_cast<size_t> (got)) : std::string();
}

// What the system calls the process: its name, and where the kernel cut that
// short, the file name it was started by when that begins with the name.
std::string processName (pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string (pid);
    std::string name = readSmallFile (proc + "/comm");

    while (! name.empty() && (name.back() == '\n' || name.back() == '\0'))
        name.pop_back();

    if (name.size() == PROCESS_NAME_LIMIT)
    {
        const std::string commandLine = readSmallFile (proc + "/cmdline");
        std::string program = commandLine.substr (0, commandLine.find ('\0'));
        program = program.substr (program.find_last_of ('/') + 1);

        if (program.compare (0, name.size(), name) == 0)
            name = program;
    }

    return name;
}

// The holder listens without ever accepting: a connection queues up, and its
// socket carries the credentials of the process that called listen().
std::string describeHolder (const sockaddr_un& address, socklen_t length)
{
    const int fd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);

    if (fd < 0)
        return {};

    ucred credentials {};
    socklen_t size = sizeof (credentials);
    const bool known = connect (fd, reinterpret_cast<const sockaddr*> (&address), length) == 0
        && getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.pid > 0;
    close (fd);

    // A holder in a process name space of its own shows as pid 0.
    if (! known)
        return {};

    const std::string name = processName (credentials.pid);
    const std::string pid = "pid " + std::to_string (credentials.pid);
    return name.empty() ? pid : name + " (" + pid + ")";
}
} // namespace

NamedLock::Outcome NamedLock::takeValidName (const std::string& name)
{
    sockaddr_un address;
    const socklen_t length = abstractAddress (name, address);
    const int fd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (fd < 0)
    {
        problemText = std::string ("cannot make a socket: ") + std::strerror (errno);
        return Outcome::failed;
    }

    if (bind (fd, reinterpret_cast<const sockaddr*> (&address), length) != 0)
    {
        const int error = errno;
        close (fd);

        if (error == EADDRINUSE)
        {
            holderText = describeHolder (address, length);
            return Outcome::busy;
        }

        problemText = "cannot bind " + name + ": " + std::strerror (error);
        return Outcome::failed;
    }

    // The bound name is the lock; a socket that cannot listen still holds it
    // and only leaves the holder unnamed.
    listen (fd, SOMAXCONN);
    handle = fd;
    heldName = name;
    return Outcome::taken;
}

void NamedLock::release()
{
    if (handle >= 0)
        close (static_cast<int> (handle));

    handle = -1;
    heldName.clear();
}

bool NamedLock::isHeld() const noexcept
{
    return handle >= 0;
}
