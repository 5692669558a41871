// The control socket of the simulated bus: a Unix stream socket served by one
// thread, one command per connection. Only the user who runs the bus may talk
// to it: the socket is 0600 and each client's credentials are checked.
//
// Clients are served side by side from one poll loop, never one after the
// other: a client that is slow to send its line or to take its reply only
// delays itself, and a connection that has not finished by its deadline is
// closed.
#include "SimPeer.h"

#include "../ControlCommands.h"
#include "UnixSocket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kvxsim
{

namespace
{
constexpr int LISTEN_BACKLOG = 16;
constexpr mode_t SOCKET_MODE = 0600;
// A client gets this long from its connection to send its whole line, and
// as long again to take the reply.
constexpr int CLIENT_DEADLINE_MS = 2000;
// Connections served at once; one more is told so and closed.
constexpr size_t MAX_CLIENTS = 64;
constexpr size_t READ_CHUNK_BYTES = 512;

using Clock = std::chrono::steady_clock;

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
    struct stat info
    {
    };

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
        struct stat info
        {
        };

        if (::lstat (path.c_str(), &info) == 0 && info.st_dev == socketDevice && info.st_ino == socketInode)
            ::unlink (path.c_str());
    }

private:
    // One connection: it sends a line, then takes the reply.
    struct Client
    {
        FileDescriptor fd;
        std::string line;
        std::string reply;
        size_t replySent = 0;
        bool replying = false;
        Clock::time_point deadline;
    };

    void run()
    {
        std::vector<pollfd> watched;

        for (;;)
        {
            watched.clear();
            watched.push_back ({ wakeReadFd.get(), POLLIN, 0 });
            watched.push_back ({ listenFd.get(), POLLIN, 0 });

            for (const auto& client : clients)
                watched.push_back ({ client.fd.get(), static_cast<short> (client.replying ? POLLOUT : POLLIN), 0 });

            if (::poll (watched.data(), watched.size(), msUntilNextDeadline()) < 0 && errno != EINTR)
                return;

            if (watched[0].revents != 0)
                return;

            // Clients first: the entries of watched stay in step with them.
            for (size_t index = 0; index < clients.size(); ++index)
                if (watched[index + 2].revents != 0)
                    progress (clients[index]);

            closeFinishedClients();

            if (watched[1].revents != 0)
                acceptClients();
        }
    }

    int msUntilNextDeadline() const
    {
        if (clients.empty())
            return -1;

        const auto next = std::min_element (clients.begin(), clients.end(),
                                            [] (const Client& a, const Client& b) { return a.deadline < b.deadline; })
                              ->deadline;
        const auto left = std::chrono::ceil<std::chrono::milliseconds> (next - Clock::now()).count();
        return static_cast<int> (std::max<decltype (left)> (left, 0));
    }

    void acceptClients()
    {
        for (;;)
        {
            FileDescriptor accepted (::accept4 (listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));

            if (! accepted.isValid())
                return;

            if (! peerIsSameUser (accepted.get()))
            {
                sendNow (accepted.get(), "ERROR permission denied\n");
                continue;
            }

            if (clients.size() >= MAX_CLIENTS)
            {
                sendNow (accepted.get(), "ERROR too many clients\n");
                continue;
            }

            Client client;
            client.fd = std::move (accepted);
            client.deadline = Clock::now() + std::chrono::milliseconds (CLIENT_DEADLINE_MS);
            clients.push_back (std::move (client));
        }
    }

    // What fits into the socket's buffer now; the connection is closed next.
    static void sendNow (int fd, const std::string& text)
    {
        (void) ::send (fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    void progress (Client& client)
    {
        if (client.replying)
            sendSome (client);
        else
            receiveSome (client);
    }

    // Takes what has arrived; a whole line (or the end of the client's
    // writing) runs the command. A line over the limit is cut one byte too
    // long, to be refused without reading the rest.
    void receiveSome (Client& client)
    {
        char chunk[READ_CHUNK_BYTES];
        const ssize_t received = ::recv (client.fd.get(), chunk, sizeof (chunk), MSG_DONTWAIT);

        if (received < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            return;

        if (received < 0)
        {
            client.fd.reset();
            return;
        }

        client.line.append (chunk, static_cast<size_t> (received));
        const size_t end = client.line.find ('\n');

        if (end != std::string::npos)
            client.line.resize (end);
        else if (client.line.size() > MAX_COMMAND_BYTES)
            client.line.resize (MAX_COMMAND_BYTES + 1);
        else if (received > 0)
            return;

        client.reply = runControlCommand (bus, client.line);
        client.replying = true;
        client.deadline = Clock::now() + std::chrono::milliseconds (CLIENT_DEADLINE_MS);
        sendSome (client);
    }

    void sendSome (Client& client)
    {
        const ssize_t sent = ::send (client.fd.get(), client.reply.data() + client.replySent,
                                     client.reply.size() - client.replySent, MSG_NOSIGNAL | MSG_DONTWAIT);

        if (sent > 0)
            client.replySent += static_cast<size_t> (sent);
        else if (sent < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            client.fd.reset();

        if (client.replySent == client.reply.size())
            client.fd.reset();
    }

    // Closes the clients that are done, went away, or ran out of time.
    void closeFinishedClients()
    {
        const auto now = Clock::now();
        clients.erase (std::remove_if (clients.begin(), clients.end(),
                                       [now] (const Client& client) { return ! client.fd.isValid() || now >= client.deadline; }),
                       clients.end());
    }

    SimBusControl& bus;
    const std::string path;
    FileDescriptor listenFd;
    FileDescriptor wakeReadFd;
    FileDescriptor wakeWriteFd;
    const dev_t socketDevice;
    const ino_t socketInode;
    std::vector<Client> clients;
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
    // cannot stall the server, and accepting stops when none is left.
    FileDescriptor listener (::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));

    if (! listener.isValid() || ::bind (listener.get(), reinterpret_cast<const sockaddr*> (&address), length) != 0)
        return nullptr;

    // Nobody can connect before listen(), so tightening the mode here leaves
    // no moment in which another user could get in.
    struct stat info
    {
    };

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
