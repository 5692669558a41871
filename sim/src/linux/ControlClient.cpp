#include "ControlClient.h"

#include "UnixSocket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <unistd.h>

namespace kvxsim
{

namespace
{
constexpr size_t READ_CHUNK_BYTES = 4096;
const std::string OK_LINE = "OK\n";
const std::string ERROR_PREFIX = "ERROR ";

// Reads until the server closes the connection. A connection reset after a
// whole line still delivered that line: the server closed without reading
// everything the client sent.
bool receiveReply (int fd, int timeoutMs, std::string& reply, std::string& error)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    char chunk[READ_CHUNK_BYTES];

    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());

        if (! waitReadable (fd, -1, static_cast<int> (std::max<decltype (left.count())> (left.count(), 0))))
        {
            error = "no reply in time";
            return false;
        }

        const ssize_t received = ::recv (fd, chunk, sizeof (chunk), MSG_DONTWAIT);

        if (received < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;

        if (received < 0 && errno == ECONNRESET && ! reply.empty() && reply.back() == '\n')
            return true;

        if (received < 0)
        {
            error = std::string ("cannot read the reply: ") + std::strerror (errno);
            return false;
        }

        if (received == 0)
            return true;

        reply.append (chunk, static_cast<size_t> (received));

        if (reply.size() > MAX_REPLY_BYTES)
        {
            error = "the reply is too long";
            return false;
        }
    }
}
} // namespace

bool readControlReply (const std::string& reply, std::string& output, std::string& error)
{
    output.clear();

    if (reply.empty() || reply.back() != '\n')
    {
        error = "malformed reply from the bus";
        return false;
    }

    // The status is the last line; the lines before it are the command's output.
    const size_t lastLineStart = reply.rfind ('\n', reply.size() - 2);
    const size_t statusStart = lastLineStart == std::string::npos ? 0 : lastLineStart + 1;
    const std::string status = reply.substr (statusStart);

    if (status == OK_LINE)
    {
        output = reply.substr (0, statusStart);
        return true;
    }

    if (status.compare (0, ERROR_PREFIX.size(), ERROR_PREFIX) == 0 && statusStart == 0)
        error = status.substr (ERROR_PREFIX.size(), status.size() - ERROR_PREFIX.size() - 1);
    else
        error = "malformed reply from the bus";

    return false;
}

bool sendControlCommand (const std::string& socketPath, const std::string& line, std::string& reply,
                         std::string& error, int timeoutMs)
{
    sockaddr_un address {};
    socklen_t length = 0;
    reply.clear();

    if (! makeSocketAddress (socketPath, address, length))
    {
        error = "the socket path is too long or empty: " + socketPath;
        return false;
    }

    FileDescriptor server (::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));

    if (! server.isValid() || ::connect (server.get(), reinterpret_cast<const sockaddr*> (&address), length) != 0)
    {
        error = "cannot connect to " + socketPath + ": " + std::strerror (errno);
        return false;
    }

    // Anyone may put a socket at a path in /tmp; commands go only to a bus
    // that this user runs.
    if (! peerIsSameUser (server.get()))
    {
        error = socketPath + " belongs to another user";
        return false;
    }

    // A server that turns the client away (too many clients) answers with
    // its reason and closes at once, perhaps before the command is written:
    // that reason is the outcome, whether the write went through or not.
    const bool sent = writeAll (server.get(), line + "\n", timeoutMs);

    if (sent)
        ::shutdown (server.get(), SHUT_WR);

    if (receiveReply (server.get(), sent ? timeoutMs : 0, reply, error))
        return true;

    if (! sent)
        error = "cannot send the command";

    return false;
}

} // namespace kvxsim
