#include "os/HistoryFile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr const char* HISTORY_FOLDER = "kvx-update";
constexpr const char* HISTORY_NAME = "history.jsonl";
constexpr const char* DEFAULT_STATE_FOLDER = ".local/state";
constexpr mode_t PRIVATE_FOLDER_MODE = 0700;
constexpr mode_t PRIVATE_FILE_MODE = 0600;
// Another program trims the history with the lock held alone: a rewrite of
// a thousand lines and an fsync, which a loaded machine can stretch past a
// second. An entry is worth waiting for; only a holder that never lets go
// costs the wait.
constexpr auto LOCK_WAIT = std::chrono::milliseconds (10000);
constexpr auto LOCK_RETRY = std::chrono::milliseconds (1);
constexpr int TEMPORARY_NAME_ATTEMPTS = 16;
// The lock file where the folder's flock is refused, beside the history.
constexpr const char* LOCK_FILE_SUFFIX = ".lock";
constexpr auto LOCK_FILE_RETRY = std::chrono::milliseconds (5);
// No holder keeps it longer than a trim; one older was left by a holder that
// died. A waiter outlasts it, so that such a death costs no entry.
constexpr auto STALE_LOCK_FILE_AGE = std::chrono::seconds (15);
constexpr auto LOCK_FILE_WAIT = STALE_LOCK_FILE_AGE + std::chrono::seconds (5);
constexpr size_t PASSWD_BUFFER_SIZE = 16384;

bool isAbsolutePath (const char* path)
{
    return path != nullptr && path[0] == '/';
}

// A descriptor closed with its owner.
class Descriptor final
{
public:
    explicit Descriptor (int opened) : fd (opened) {}
    ~Descriptor()
    {
        if (fd >= 0)
            close (fd);
    }

    int get() const { return fd; }
    bool isOpen() const { return fd >= 0; }

private:
    const int fd;

    Descriptor (const Descriptor&) = delete;
    Descriptor& operator= (const Descriptor&) = delete;
};

std::string homeFolder()
{
    const char* home = std::getenv ("HOME");

    if (isAbsolutePath (home))
        return home;

    // A service, or a command run without HOME, still has a home in the user database.
    std::vector<char> buffer (PASSWD_BUFFER_SIZE);
    passwd entry {};
    passwd* found = nullptr;

    if (getpwuid_r (getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr && isAbsolutePath (found->pw_dir))
        return found->pw_dir;

    return {};
}

juce::File historyFileOfUser()
{
    juce::String stateFolder;
    const char* stateHome = std::getenv ("XDG_STATE_HOME");

    if (isAbsolutePath (stateHome))
    {
        stateFolder = juce::String::fromUTF8 (stateHome);
    }
    else
    {
        const auto home = homeFolder();

        if (home.empty())
            return {};

        stateFolder = juce::String::fromUTF8 (home.c_str()) + "/" + DEFAULT_STATE_FOLDER;
    }

    return juce::File (stateFolder).getChildFile (HISTORY_FOLDER).getChildFile (HISTORY_NAME);
}

// Whose history it is. Run as root with another user's HOME (sudo -E), the
// history goes to that user's place and stays theirs: what is made there is
// given to the owner of the nearest folder that was there before (their home
// or state folder), never left to root, or the user's own runs could no
// longer write it.
struct HistoryOwner
{
    bool other = false; // true when what is made must be given to uid and gid
    uid_t uid = 0;
    gid_t gid = 0;
};

HistoryOwner ownerOfPlace (const std::string& folder)
{
    HistoryOwner owner;

    if (geteuid() != 0)
        return owner;

    for (auto path = folder; ! path.empty();)
    {
        struct stat info
        {
        };

        if (stat (path.c_str(), &info) == 0)
        {
            owner.other = info.st_uid != 0;
            owner.uid = info.st_uid;
            owner.gid = info.st_gid;
            return owner;
        }

        const auto slash = path.find_last_of ('/');
        path = slash == std::string::npos || slash == 0 ? std::string() : path.substr (0, slash);
    }

    return owner;
}

void giveTo (const HistoryOwner& owner, int fd)
{
    if (owner.other)
        (void) fchown (fd, owner.uid, owner.gid);
}

// Creates each missing folder of path, private to the user as the state
// folders of a session are (and the history's owner's); a part that cannot
// be made is left to the open that follows to refuse.
void makeFolders (const std::string& path, const HistoryOwner& owner)
{
    for (size_t slash = path.find ('/', 1);; slash = path.find ('/', slash + 1))
    {
        const auto part = path.substr (0, slash);

        if (! part.empty() && part.back() != '/' && mkdir (part.c_str(), PRIVATE_FOLDER_MODE) == 0 && owner.other)
            (void) lchown (part.c_str(), owner.uid, owner.gid);

        if (slash == std::string::npos)
            return;
    }
}

// The folder is opened once and everything after goes through it, so that a
// folder renamed meanwhile cannot send the file and its replacement to two
// places. Links among the folders are followed: a home may be one.
int openFolder (const juce::File& file, bool create, HistoryOwner& owner)
{
    const auto folder = file.getParentDirectory().getFullPathName().toStdString();
    owner = ownerOfPlace (folder);

    if (create)
        makeFolders (folder, owner);

    return open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

enum class LockResult
{
    taken,
    busy,       // another program held it all the time
    unsupported // the file system has no such locks
};

LockResult lockFolder (int folderFd, int operation)
{
    const auto deadline = std::chrono::steady_clock::now() + LOCK_WAIT;

    for (;;)
    {
        if (flock (folderFd, operation | LOCK_NB) == 0)
            return LockResult::taken;

        if (errno != EWOULDBLOCK && errno != EINTR)
            return LockResult::unsupported;

        if (std::chrono::steady_clock::now() >= deadline)
            return LockResult::busy;

        std::this_thread::sleep_for (LOCK_RETRY);
    }
}

// Where the file system refuses the folder's flock (ENOLCK from an NFS mount
// without a lock manager, and the like): a lock file beside the history,
// made with O_EXCL, which NFS creates atomically too. It is always held
// alone. One older than STALE_LOCK_FILE_AGE is taken over.
bool takeLockFile (int folderFd, const std::string& lockName)
{
    const auto deadline = std::chrono::steady_clock::now() + LOCK_FILE_WAIT;

    for (;;)
    {
        const int fd = openat (folderFd, lockName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, PRIVATE_FILE_MODE);

        if (fd >= 0)
        {
            close (fd);
            return true;
        }

        if (errno != EEXIST)
            return false;

        struct stat info
        {
        };

        if (fstatat (folderFd, lockName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
            && time (nullptr) - info.st_mtime > STALE_LOCK_FILE_AGE.count())
        {
            unlinkat (folderFd, lockName.c_str(), 0);
            continue;
        }

        if (std::chrono::steady_clock::now() >= deadline)
            return false;

        std::this_thread::sleep_for (LOCK_FILE_RETRY);
    }
}

// The history's lock, held until it goes: the folder's flock (shared or
// alone), or where that is refused the lock file, never none.
class HistoryLock final
{
public:
    HistoryLock (int folder, const std::string& historyName)
        : folderFd (folder),
          lockName ("." + historyName + LOCK_FILE_SUFFIX)
    {
    }

    ~HistoryLock()
    {
        if (lockFileHeld)
            unlinkat (folderFd, lockName.c_str(), 0);
    }

    // operation: LOCK_SH or LOCK_EX.
    LockResult take (int operation)
    {
        if (lockFileHeld)
            return LockResult::taken;

        const auto result = lockFolder (folderFd, operation);

        if (result != LockResult::unsupported)
        {
            alone = operation == LOCK_EX;
            return result;
        }

        lockFileHeld = takeLockFile (folderFd, lockName);
        alone = lockFileHeld;
        return lockFileHeld ? LockResult::taken : LockResult::busy;
    }

    bool isHeldAlone() const { return alone; }

private:
    const int folderFd;
    const std::string lockName;
    bool lockFileHeld = false;
    bool alone = false;

    HistoryLock (const HistoryLock&) = delete;
    HistoryLock& operator= (const HistoryLock&) = delete;
};

bool isRegularFile (int fd, struct stat& info)
{
    return fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size >= 0;
}

bool readAt (int fd, char* buffer, size_t length, off_t offset)
{
    size_t done = 0;

    while (done < length)
    {
        const auto count = pread (fd, buffer + done, length - done, offset + static_cast<off_t> (done));

        if (count < 0 && errno == EINTR)
            continue;

        if (count <= 0)
            return false;

        done += static_cast<size_t> (count);
    }

    return true;
}

bool readTail (int fd, size_t maxBytes, std::string& text, bool& whole)
{
    struct stat info
    {
    };

    if (! isRegularFile (fd, info))
        return false;

    const auto length = static_cast<uint64_t> (info.st_size);
    whole = length <= maxBytes;
    const auto wanted = whole ? static_cast<size_t> (length) : maxBytes;
    text.resize (wanted);
    return readAt (fd, &text[0], wanted, static_cast<off_t> (length - wanted));
}

bool writeWhole (int fd, const std::string& text)
{
    size_t done = 0;

    while (done < text.size())
    {
        const auto count = write (fd, text.data() + done, text.size() - done);

        if (count < 0 && errno == EINTR)
            continue;

        if (count <= 0)
            return false;

        done += static_cast<size_t> (count);
    }

    return true;
}

// A name of its own beside the history for each try: the process and a
// count; a name that is taken (by a file, or a link planted there) is passed.
std::string temporaryName (const std::string& name)
{
    static std::atomic<unsigned> tries { 0 };
    return "." + name + "." + std::to_string (getpid()) + "." + std::to_string (tries++);
}

//==============================================================================
// True when the file's last byte is there and is no line end.
bool endsInsideALine (int fd, const struct stat& info)
{
    char lastByte = '\n';
    return info.st_size > 0 && readAt (fd, &lastByte, 1, info.st_size - 1) && lastByte != '\n';
}

bool appendLine (const juce::File& file, const std::string& text, uint64_t& lengthAfter)
{
    if (file == juce::File() || text.empty())
        return false;

    HistoryOwner owner;
    const Descriptor folder (openFolder (file, true, owner));

    if (! folder.isOpen())
        return false;

    const auto name = file.getFileName().toStdString();

    // Appends share the lock with each other; only a replacement holds it
    // alone, and a line written then would go to the file being replaced.
    HistoryLock lock (folder.get(), name);

    for (const int operation : { LOCK_SH, LOCK_EX })
    {
        if (lock.take (operation) != LockResult::taken)
            return false;

        // Opened for reading too, for its last byte.
        const Descriptor history (openat (folder.get(), name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, PRIVATE_FILE_MODE));

        struct stat info
        {
        };

        if (! history.isOpen() || ! isRegularFile (history.get(), info))
            return false;

        giveTo (owner, history.get());

        // A last line cut short (by a crash, or an edit without a last line
        // end) would swallow the entry, which then starts a line of its own.
        // But with the lock shared another append may be midway through its
        // line; only with the lock alone is that told apart from a cut one.
        const bool cut = endsInsideALine (history.get(), info);

        if (cut && ! lock.isHeldAlone())
            continue;

        const std::string line = cut ? '\n' + text : text;

        // One write, so that another program's line cannot come between its parts.
        ssize_t written = -1;

        do
            written = write (history.get(), line.data(), line.size());
        while (written < 0 && errno == EINTR);

        if (written < 0 || static_cast<size_t> (written) != line.size())
            return false;

        if (isRegularFile (history.get(), info))
            lengthAfter = static_cast<uint64_t> (info.st_size);

        return true;
    }

    return false;
}

HistoryFileRead readTailOf (const juce::File& file, size_t maxBytes, std::string& text, bool& whole)
{
    if (file == juce::File())
        return HistoryFileRead::failed;

    const Descriptor history (open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));

    if (! history.isOpen())
        return errno == ENOENT ? HistoryFileRead::missing : HistoryFileRead::failed;

    return readTail (history.get(), maxBytes, text, whole) ? HistoryFileRead::read : HistoryFileRead::failed;
}

bool replaceFile (const juce::File& file, size_t maxBytes, const HistoryShortener& shorten)
{
    if (file == juce::File())
        return false;

    HistoryOwner owner;
    const Descriptor folder (openFolder (file, false, owner));

    if (! folder.isOpen())
        return false;

    const auto name = file.getFileName().toStdString();
    HistoryLock lock (folder.get(), name);

    if (lock.take (LOCK_EX) != LockResult::taken)
        return false;
    std::string text, replacement;
    bool whole = true;

    {
        const Descriptor history (openat (folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));

        if (! history.isOpen() || ! readTail (history.get(), maxBytes, text, whole))
            return false;
    }

    if (! shorten (text, whole, replacement))
        return true;

    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt)
    {
        const auto temporary = temporaryName (name);
        const int fd = openat (folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, PRIVATE_FILE_MODE);

        if (fd < 0 && errno == EEXIST)
            continue;

        if (fd < 0)
            return false;

        // On the disk before it takes the history's name, so that a crash
        // leaves the old history or the new one, never an empty file.
        bool written = false;
        {
            const Descriptor replacementFile (fd);
            giveTo (owner, fd);
            written = writeWhole (fd, replacement) && fsync (fd) == 0;
        }

        if (written && renameat (folder.get(), temporary.c_str(), folder.get(), name.c_str()) == 0)
            return true;

        unlinkat (folder.get(), temporary.c_str(), 0);
        return false;
    }

    return false;
}
//==============================================================================
// A process's start: the boot's id and the start in clock ticks since the
// boot, field 22 of /proc/PID/stat (after the command's name in parentheses,
// which may hold anything).
std::string bootId()
{
    char id[64] = {};
    const Descriptor file (open ("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC));

    if (! file.isOpen())
        return {};

    const auto count = read (file.get(), id, sizeof (id) - 1);
    std::string text (id, count > 0 ? static_cast<size_t> (count) : 0);

    while (! text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();

    return text;
}

// "" when the process does not exist.
std::string startOfProcess (int processId)
{
    const std::string statPath = "/proc/" + std::to_string (processId) + "/stat";
    const Descriptor file (open (statPath.c_str(), O_RDONLY | O_CLOEXEC));

    if (! file.isOpen())
        return {};

    char buffer[1024];
    const auto count = read (file.get(), buffer, sizeof (buffer) - 1);

    if (count <= 0)
        return {};

    const std::string stat (buffer, static_cast<size_t> (count));
    const auto nameEnd = stat.rfind (')');

    if (nameEnd == std::string::npos)
        return {};

    // Field 3 (the state) follows the name; the start is field 22.
    size_t field = 3;
    size_t position = nameEnd + 1;

    while (position < stat.size())
    {
        while (position < stat.size() && stat[position] == ' ')
            ++position;

        const auto end = stat.find (' ', position);

        if (field == 22)
            return bootId() + "/" + stat.substr (position, end == std::string::npos ? std::string::npos : end - position);

        if (end == std::string::npos)
            break;

        position = end;
        ++field;
    }

    return {};
}
} // namespace

int currentProcessId()
{
    return static_cast<int> (getpid());
}

std::string currentProcessStart()
{
    try
    {
        return startOfProcess (currentProcessId());
    }
    catch (...)
    {
        return {};
    }
}

bool isProcessRunning (int processId, const std::string& processStart)
{
    if (processId <= 0)
        return false;

    try
    {
        // Another user's process (EPERM) runs too.
        if (kill (static_cast<pid_t> (processId), 0) != 0 && errno == ESRCH)
            return false;

        const auto start = startOfProcess (processId);
        // A process of another boot, or the id given to another process since.
        return processStart.empty() || start.empty() || start == processStart;
    }
    catch (...)
    {
        return true;
    }
}

//==============================================================================
// Nothing here lets an exception out: a history that cannot be kept must not
// end an update. Only an exhausted memory throws above.
juce::File defaultHistoryFile()
{
    try
    {
        return historyFileOfUser();
    }
    catch (...)
    {
        return {};
    }
}

bool appendToHistoryFile (const juce::File& file, const std::string& text, uint64_t& lengthAfter)
{
    lengthAfter = 0;

    try
    {
        return appendLine (file, text, lengthAfter);
    }
    catch (...)
    {
        return false;
    }
}

HistoryFileRead readHistoryFile (const juce::File& file, size_t maxBytes, std::string& text, bool& whole)
{
    text.clear();
    whole = true;

    try
    {
        const auto result = readTailOf (file, maxBytes, text, whole);

        if (result != HistoryFileRead::read)
            text.clear();

        return result;
    }
    catch (...)
    {
        text.clear();
        return HistoryFileRead::failed;
    }
}

bool replaceHistoryFile (const juce::File& file, size_t maxBytes, const HistoryShortener& shorten)
{
    try
    {
        return replaceFile (file, maxBytes, shorten);
    }
    catch (...)
    {
        return false;
    }
}
