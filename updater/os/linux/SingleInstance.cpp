/*
 * Lets one process per user act as the running instance and lets later ones signal it. acquire()
 * comes first: it settles the folder and both paths, then tries for an exclusive file lock whose
 * outcome is the process's role. The first instance goes on to startListening() and collects
 * signals with acceptNotice(); a second one calls notifyRunningInstance(), which merely connects
 * to the socket. The lock decides who is first, while the socket only carries the signal, so a
 * leftover socket file does no harm.
 */
#include "os/SingleInstance.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

bool allowMoreThanOneFrameworkInstance()
{
    // The entry point's per-user InstanceGuard has admitted this process
    // already; the framework's own lock here would be machine-wide.
    return true;
}

namespace
{
constexpr const char* LOCK_FILE_NAME = "KVXUpdateProgram.lock";
constexpr const char* SOCKET_FILE_NAME = "KVXUpdateProgram.sock";
constexpr const char* FALLBACK_FOLDER_PREFIX = "/tmp/KVXUpdateProgram-";
constexpr int LISTEN_BACKLOG = 4;
constexpr int CONNECT_RETRY_MS = 50;

// A folder is private when it is a real directory of ours that nobody else may
// enter or write; only then may a lock and a socket in it be trusted.
bool isPrivateFolder (const std::string& path)
{
    // lstat does not follow a symbolic link, so a link to a suitable folder is refused as well.
    // Any group or other permission bit fails the mask: 0700 passes, 0750 leaves 050 and does not.
    struct stat info
    {
    };

    if (lstat (path.c_str(), &info) != 0)
        return false;

    return S_ISDIR (info.st_mode) && info.st_uid == getuid() && (info.st_mode & 077) == 0;
}

bool fillSocketAddress (const std::string& path, sockaddr_un& address)
{
    std::memset (&address, 0, sizeof (address));
    address.sun_family = AF_UNIX;

    // The terminating zero must fit too, so a path exactly as long as sun_path is refused.
    if (path.size() >= sizeof (address.sun_path))
        return false;

    std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
    return true;
}
} // namespace

// The socket file is removed while the lock is still held. The other way round, a new first
// instance could bind its own socket in between and lose it to our unlink.
InstanceGuard::~InstanceGuard()
{
    stopListening();

    if (lockFd >= 0)
        close (lockFd); // releases the lock
}

InstanceGuard& InstanceGuard::forProcess()
{
    static InstanceGuard guard;
    return guard;
}

bool InstanceGuard::findPrivateFolder (std::string& reason)
{
    std::string folder;
    const char* runtimeDir = std::getenv ("XDG_RUNTIME_DIR");

    if (runtimeDir != nullptr && runtimeDir[0] == '/' && isPrivateFolder (runtimeDir))
    {
        folder = runtimeDir;
    }
    else
    {
        folder = FALLBACK_FOLDER_PREFIX + std::to_string (getuid());

        // A folder that exists already is accepted at this point, since the check below decides
        // whether its owner and mode will do.
        if (mkdir (folder.c_str(), 0700) != 0 && errno != EEXIST)
        {
            reason = "cannot create " + folder + ": " + std::strerror (errno);
            return false;
        }

        if (! isPrivateFolder (folder))
        {
            reason = folder + " is not a private folder of this user";
            return false;
        }
    }

    lockPath = folder + "/" + LOCK_FILE_NAME;
    socketPath = folder + "/" + SOCKET_FILE_NAME;

    // Tried here only for its length, so that an unusable socket path is reported before the lock
    // is taken.
    sockaddr_un address;
    if (! fillSocketAddress (socketPath, address))
    {
        reason = "the path " + socketPath + " is too long for a socket";
        return false;
    }

    return true;
}

// Calling it again in the first instance changes nothing. A second instance keeps the paths found
// here, which notifyRunningInstance() needs. The reason is filled in only for the unguarded role.
InstanceGuard::Role InstanceGuard::acquire (std::string& reason)
{
    if (lockFd >= 0)
        return Role::first;

    if (! findPrivateFolder (reason))
        return Role::unguarded;

    // An flock lock belongs to the open file description, so a started program that inherited the
    // descriptor could keep the lock alive after we exit; O_CLOEXEC prevents that.
    const int fd = open (lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);

    if (fd < 0)
    {
        reason = "cannot open " + lockPath + ": " + std::strerror (errno);
        return Role::unguarded;
    }

    if (flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        // Saved because close() may overwrite errno.
        const int error = errno;
        close (fd);

        if (error == EWOULDBLOCK)
            return Role::second;

        reason = "cannot lock " + lockPath + ": " + std::strerror (error);
        return Role::unguarded;
    }

    lockFd = fd;
    return Role::first;
}

// Tries at least once, even with a timeout of 0, since the deadline is checked after the attempt.
// The last pause can overrun the deadline by up to about 50 ms.
bool InstanceGuard::notifyRunningInstance (int timeoutMs)
{
    sockaddr_un address;

    if (socketPath.empty() || ! fillSocketAddress (socketPath, address))
        return false;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        const int fd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

        if (fd < 0)
            return false;

        const bool connected = connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
        close (fd); // the connection itself is the notice

        if (connected)
            return true;

        // The running instance may not listen yet; anything else will not heal.
        if (errno != ENOENT && errno != ECONNREFUSED && errno != EAGAIN)
            return false;

        if (std::chrono::steady_clock::now() >= deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (CONNECT_RETRY_MS));
    }
}

int InstanceGuard::startListening()
{
    if (listenFd >= 0)
        return listenFd;

    sockaddr_un address;

    // Without the lock, the unlink below could remove the socket of a live instance.
    if (lockFd < 0 || ! fillSocketAddress (socketPath, address))
        return -1;

    // Whatever socket is left there belongs to an instance that is gone: we
    // hold the lock.
    unlink (socketPath.c_str());

    // Non-blocking, so acceptNotice() returns at once when nobody is waiting.
    const int fd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);

    if (fd < 0)
        return -1;

    if (bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0
        || listen (fd, LISTEN_BACKLOG) != 0)
    {
        close (fd);
        return -1;
    }

    listenFd = fd;
    return listenFd;
}

// Takes one pending connection per call. False means either that none was waiting or that the peer
// runs as another user; a refused peer has still been removed from the queue.
bool InstanceGuard::acceptNotice()
{
    if (listenFd < 0)
        return false;

    const int fd = accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);

    if (fd < 0)
        return false;

    // The kernel records these credentials when the peer connects, so the peer need not send
    // anything and may have closed its end already.
    ucred credentials {};
    socklen_t size = sizeof (credentials);
    const bool sameUser = getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0
        && credentials.uid == getuid();
    close (fd);
    return sameUser;
}

// Leaves the lock alone: the process stays the first instance and may call startListening() again.
void InstanceGuard::stopListening()
{
    if (listenFd < 0)
        return;

    close (listenFd);
    listenFd = -1;
    unlink (socketPath.c_str());
}
