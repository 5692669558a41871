// Small helpers over Unix stream sockets shared by the control server and its
// client: addresses, peer checks, and reads and writes with a time limit.
#pragma once

#include <string>
#include <sys/socket.h>
#include <sys/un.h>

namespace kvxsim
{

// False when the path does not fit a socket address.
bool makeSocketAddress (const std::string& path, sockaddr_un& address, socklen_t& length);

// True when the process at the other end runs as the same user as this one.
bool peerIsSameUser (int fd);

// Writes all of text, waiting at most timeoutMs for the other end to take it.
bool writeAll (int fd, const std::string& text, int timeoutMs);

// Waits until fd is readable, wakeFd (if not -1) is readable, or timeoutMs
// passed; true only when fd is readable.
bool waitReadable (int fd, int wakeFd, int timeoutMs);

// A file descriptor closed when the holder goes.
class FileDescriptor final
{
public:
    FileDescriptor() = default;
    explicit FileDescriptor (int fdToOwn) : fd (fdToOwn) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor (FileDescriptor&& other) noexcept : fd (other.release()) {}
    FileDescriptor& operator= (FileDescriptor&& other) noexcept
    {
        if (this != &other)
        {
            reset();
            fd = other.release();
        }

        return *this;
    }

    FileDescriptor (const FileDescriptor&) = delete;
    FileDescriptor& operator= (const FileDescriptor&) = delete;

    int get() const { return fd; }
    bool isValid() const { return fd >= 0; }
    int release()
    {
        const int released = fd;
        fd = -1;
        return released;
    }
    void reset();

private:
    int fd = -1;
};

} // namespace kvxsim
