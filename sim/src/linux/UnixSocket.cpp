/*
 * Prepares addresses for Unix sockets, checks who is at the other end, and bounds the time spent
 * waiting on a descriptor. Failure, timeout and refusal all come back as a plain false, so a
 * caller cannot tell them apart by the result. Calls broken off by a signal are retried rather
 * than reported.
 */
#include "UnixSocket.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace kvxsim
{

void FileDescriptor::reset()
{
    if (fd >= 0)
        ::close (fd);

    // Makes a second reset, or the destructor after it, do nothing. Closing the same number twice
    // could close a descriptor opened in between.
    fd = -1;
}

bool makeSocketAddress (const std::string& path, sockaddr_un& address, socklen_t& length)
{
    std::memset (&address, 0, sizeof (address));

    // The path and its terminating NUL must fit; an embedded NUL would name another socket.
    if (path.empty() || path.size() >= sizeof (address.sun_path) || path.find ('\0') != std::string::npos)
        return false;

    address.sun_family = AF_UNIX;
    std::memcpy (address.sun_path, path.data(), path.size());
    // Counts the bytes before sun_path, the path and its NUL: "/tmp/a" gives 2 + 6 + 1 = 9 on
    // Linux.
    length = static_cast<socklen_t> (offsetof (sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

bool peerIsSameUser (int fd)
{
    ucred credentials {};
    socklen_t size = sizeof (credentials);

    if (::getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof (credentials))
        return false;

    return credentials.uid == ::geteuid();
}

bool waitReadable (int fd, int wakeFd, int timeoutMs)
{
    pollfd watched[2] = { { fd, POLLIN, 0 }, { wakeFd, POLLIN, 0 } };
    const nfds_t count = wakeFd >= 0 ? 2 : 1;

    for (;;)
    {
        const int result = ::poll (watched, count, timeoutMs);

        if (result < 0 && errno == EINTR)
            continue;

        // The wake descriptor wins: when both are ready the answer is still false.
        if (result <= 0 || (count == 2 && watched[1].revents != 0))
            return false;

        // A hangup or error sets revents too, so the caller's next read is what finds the
        // connection ended.
        return watched[0].revents != 0;
    }
}

bool writeAll (int fd, const std::string& text, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    size_t written = 0;

    while (written < text.size())
    {
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
        // process. MSG_DONTWAIT keeps a full buffer from blocking past the deadline.
        const ssize_t result = ::send (fd, text.data() + written, text.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);

        if (result > 0)
        {
            written += static_cast<size_t> (result);
            continue;
        }

        if (result < 0 && errno == EINTR)
            continue;

        if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            // The cast drops fractions, so 0.4 ms left becomes 0 and counts as timed out.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());

            if (left.count() <= 0)
                return false;

            pollfd watched { fd, POLLOUT, 0 };

            if (::poll (&watched, 1, static_cast<int> (left.count())) < 0 && errno != EINTR)
                return false;

            continue;
        }

        return false;
    }

    return true;
}

} // namespace kvxsim
