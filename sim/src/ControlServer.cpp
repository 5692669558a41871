// The control socket of the simulated bus: a Unix stream socket served by one
// thread, one command per connection. Only the user who runs the bus may talk
// to it: the socket is 0600 and each client's credentials are checked.
#include "SimPeer.h"

#include "ControlCommands.h"
#include "UnixSocket.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kvxsim
{

namespace
{
constexpr int LISTEN_BACKLOG = 8;
constexpr mode_t SOCKET_MODE = 0600;
// A client gets this long to send its line and to take the reply, so a stuck
// client cannot hold the server for long.
constexpr int CLIENT_TIMEOUT_MS = 2000;
constexpr size_t READ_CHUNK_BYTES = 512;

// Another process listens on path: connecting succeeds.
bool isLiveSocket (const std::string& path)
{
    sockaddr_un address {};
    socklen_t length = 0;
    FileDescriptor probe (::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));

    if (! probe.isValid() || ! makeSocketAddress (path, address, length))
        return false;

    return ::connect (probe.get(), reinterpret_cast<const sockaddr*> (&address), length) == 0;
}

// Clears the way for binding: a stale socket of this user is removed; any
// other file, a live socket or another user's socket is left alone (false).
bool clearStaleSocket (const std::string& path)
{
    struct stat info {};

    if (::lstat (path.c_str(), &info) != 0)
        return errno == ENOENT;

    if (! S_ISSOCK (info.st_mode) || info.st_uid != ::geteuid() || isLiveSocket (path))
        return false;

    return ::unlink (path.c_str()) == 0;
}

//==============================================================================
class UnixControlServer final : public ControlServer
{
public:
    UnixControlServer (SimBusControl& busToServe, std::string socketPath, FileDescriptor listener,
                       FileDescriptor wakeRead, FileDescriptor wakeWrite, const struct stat& socketInfo)
        : bus (busToServe), path (std::move (socketPath)), listenFd (std::move (listener)),
          wakeReadFd (std::move (wakeRead)), wakeWriteFd (std::move (wakeWrite)),
          socketDevice (socketInfo.st_dev), socketInode (socketInfo.st_ino)
    {
        thread = std::thread ([this] { run(); });
    }

    ~UnixControlServer() override
    {
        const char wake = 1;

        while (::write (wakeWriteFd.get(), &wake, 1) < 0 && errno == EINTR)
        {
        }

        thread.join();

        // Remove the socket file only if it is still the one this server made.
        struct stat info {};

        if (::lstat (path.c_str(), &info) == 0 && info.st_dev == socketDevice && info.st_ino == socketInode)
            ::unlink (path.c_str());
    }

private:
    void run()
    {
        for (;;)
        {
            if (! waitReadable (listenFd.get(), wakeReadFd.get(), -1))
                return;

            FileDescriptor client (::accept4 (listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC));

            if (client.isValid())
                serve (client.get());
        }
    }

    void serve (int client)
    {
        if (! peerIsSameUser (client))
        {
            writeAll (client, "ERROR permission denied\n", CLIENT_TIMEOUT_MS);
            return;
        }

        std::string line;

        if (! readLine (client, line))
            return;

        writeAll (client, runControlCommand (bus, line), CLIENT_TIMEOUT_MS);
    }

    // Reads up to the first line end (or the end of the stream) within the
    // client's time. A line over the limit comes back one byte too long, to
    // be refused without reading the rest.
    bool readLine (int client, std::string& line)
    {
        char chunk[READ_CHUNK_BYTES];

        while (line.size() <= MAX_COMMAND_BYTES)
        {
            if (! waitReadable (client, wakeReadFd.get(), CLIENT_TIMEOUT_MS))
                return false;

            const ssize_t received = ::recv (client, chunk, sizeof (chunk), MSG_DONTWAIT);

            if (received < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;

            if (received < 0)
                return false;

            if (received == 0)
                return true;

            line.append (chunk, static_cast<size_t> (received));
            const size_t end = line.find ('\n');

            if (end != std::string::npos)
            {
                line.resize (end);
                return true;
            }
        }

        line.resize (MAX_COMMAND_BYTES + 1);
        return true;
    }

    SimBusControl& bus;
    const std::string path;
    FileDescriptor listenFd;
    FileDescriptor wakeReadFd;
    FileDescriptor wakeWriteFd;
    const dev_t socketDevice;
    const ino_t socketInode;
    std::thread thread;
};
} // namespace

//==============================================================================
std::string defaultControlSocketPath()
{
    const char* runtimeDirectory = std::getenv ("XDG_RUNTIME_DIR");

    // Only an absolute runtime directory is the user's own; anything else
    // would put the socket somewhere relative to the working directory.
    if (runtimeDirectory != nullptr && runtimeDirectory[0] == '/')
        return std::string (runtimeDirectory) + "/kvx-sim.sock";

    return "/tmp/kvx-sim-" + std::to_string (::geteuid()) + ".sock";
}

std::string controlSocketPath()
{
    const char* configured = std::getenv ("KVX_SIM_SOCKET");

    if (configured != nullptr && configured[0] != '\0')
        return configured;

    return defaultControlSocketPath();
}

std::unique_ptr<ControlServer> startControlServer (SimBusControl& bus, const std::string& socketPath)
{
    sockaddr_un address {};
    socklen_t length = 0;

    if (! makeSocketAddress (socketPath, address, length) || ! clearStaleSocket (socketPath))
        return nullptr;

    // Non-blocking, so a connection that goes away between poll and accept
    // cannot stall the server.
    FileDescriptor listener (::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));

    if (! listener.isValid() || ::bind (listener.get(), reinterpret_cast<const sockaddr*> (&address), length) != 0)
        return nullptr;

    // Nobody can connect before listen(), so tightening the mode here leaves
    // no moment in which another user could get in.
    struct stat info {};

    if (::chmod (socketPath.c_str(), SOCKET_MODE) != 0 || ::lstat (socketPath.c_str(), &info) != 0
        || ::listen (listener.get(), LISTEN_BACKLOG) != 0)
    {
        ::unlink (socketPath.c_str());
        return nullptr;
    }

    int wakePipe[2] = { -1, -1 };

    if (::pipe2 (wakePipe, O_CLOEXEC) != 0)
    {
        ::unlink (socketPath.c_str());
        return nullptr;
    }

    return std::make_unique<UnixControlServer> (bus, socketPath, std::move (listener), FileDescriptor (wakePipe[0]),
                                                FileDescriptor (wakePipe[1]), info);
}

} // namespace kvxsim
