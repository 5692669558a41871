#include "os/NamedLock.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The kernel cuts a process's name to 15 characters.
constexpr size_t PROCESS_NAME_LIMIT = 15;

// A folder every user may create files in, shared by every network name
// space and container that shares the machine's /run: a lock held by an
// updater in one of them excludes those in the others, as a socket name in the
// abstract name space would not.
constexpr const char* RUN_FOLDERS[] = { "/run/lock", "/var/lock", "/tmp" };
constexpr const char* NAMED_LOCK_SUFFIX = ".lock";
// A lock file whose last holder unlinks it between our open and our lock is
// opened again; more than this many times in a row is a fault.
constexpr int OPEN_ATTEMPTS = 8;
constexpr mode_t NAMED_LOCK_MODE = 0644;

bool isSharedFolder (const char* path)
{
    struct stat info
    {
    };
    // World-writable with the sticky bit: everyone may create, no one may
    // remove another's file.
    return stat (path, &info) == 0 && S_ISDIR (info.st_mode) && (info.st_mode & S_IWOTH) != 0 && (info.st_mode & S_ISVTX) != 0;
}

std::string lockFolder()
{
    for (const char* folder : RUN_FOLDERS)
        if (isSharedFolder (folder))
            return folder;

    return RUN_FOLDERS[0];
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

// The holder writes its name into the file; a file it could not write (one
// that another user made) names nobody.
std::string describeHolder (int fd)
{
    char buffer[256];
    const ssize_t got = pread (fd, buffer, sizeof (buffer) - 1, 0);

    if (got <= 0)
        return {};

    std::string text (buffer, static_cast<size_t> (got));

    while (! text.empty() && text.back() == '\n')
        text.pop_back();

    const bool printable = std::all_of (text.begin(), text.end(), [] (char c) { return c >= ' ' && c <= '~'; });
    return printable ? text : std::string();
}

std::string ownDescription()
{
    const std::string name = processName (getpid());
    const std::string pid = "pid " + std::to_string (getpid());
    return name.empty() ? pid : name + " (" + pid + ")";
}
} // namespace

NamedLock::Outcome NamedLock::takeValidName (const std::string& name)
{
    const std::string path = lockFolder() + "/" + name + NAMED_LOCK_SUFFIX;

    for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt)
    {
        // Read access is all a lock needs; a file another user made may
        // allow no more.
        int fd = open (path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, NAMED_LOCK_MODE);
        const bool writable = fd >= 0;

        if (fd < 0 && errno == EACCES)
            fd = open (path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);

        if (fd < 0)
        {
            problemText = "cannot open " + path + ": " + std::strerror (errno);
            return Outcome::failed;
        }

        if (flock (fd, LOCK_EX | LOCK_NB) != 0)
        {
            const int error = errno;

            if (error == EWOULDBLOCK)
                holderText = describeHolder (fd);
            else
                problemText = "cannot lock " + path + ": " + std::strerror (error);

            close (fd);
            return error == EWOULDBLOCK ? Outcome::busy : Outcome::failed;
        }

        // A holder that released the lock unlinks the file: the one opened
        // may be gone from the folder, and a lock on it locks nothing.
        struct stat opened
        {
        }, named {};

        if (fstat (fd, &opened) != 0 || lstat (path.c_str(), &named) != 0 || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        {
            close (fd);
            continue;
        }

        if (writable)
        {
            // Every user's updaters meet at one file, whatever the umask.
            fchmod (fd, NAMED_LOCK_MODE);
            const std::string holder = ownDescription() + "\n";

            if (ftruncate (fd, 0) != 0 || pwrite (fd, holder.data(), holder.size(), 0) != static_cast<ssize_t> (holder.size()))
            {
                // The lock holds; only its holder goes unnamed.
            }
        }

        handle = fd;
        heldName = path;
        return Outcome::taken;
    }

    problemText = "cannot keep hold of " + path;
    return Outcome::failed;
}

void NamedLock::release()
{
    // Unlinked while still locked, so that a taker that opened it meanwhile
    // sees it gone and opens a new one; a file of another user stays.
    if (handle >= 0)
    {
        unlink (heldName.c_str());
        close (static_cast<int> (handle));
    }

    handle = -1;
    heldName.clear();
}

bool NamedLock::isHeld() const noexcept
{
    return handle >= 0;
}
