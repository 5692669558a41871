#include "os/UpdateFolder.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include <fcntl.h>
#include <limits.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr const char* SELF_EXECUTABLE_LINK = "/proc/self/exe";

int openFolderDescriptor (const char* path)
{
    return open (path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Opens the folder part of path (the working directory for a bare name) and
// keeps it only when the last part names the running executable itself.
int openFolderHolding (const std::string& path, const struct stat& executable)
{
    const auto slash = path.find_last_of ('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr (0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr (slash + 1);

    if (name.empty())
        return -1;

    const int fd = openFolderDescriptor (folder.c_str());

    if (fd < 0)
        return -1;

    struct stat found
    {
    };

    if (fstatat (fd, name.c_str(), &found, 0) == 0 && found.st_dev == executable.st_dev && found.st_ino == executable.st_ino)
        return fd;

    close (fd);
    return -1;
}

int openExecutableFolder()
{
    struct stat executable
    {
    };

    // Without /proc there is nothing to check a name against; the framework's
    // idea of the executable is all there is.
    if (stat (SELF_EXECUTABLE_LINK, &executable) != 0)
    {
        const auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
        return openFolderDescriptor (folder.getFullPathName().toRawUTF8());
    }

    // The link's text is the executable's whole path as bytes; the kernel
    // cannot give it when it is longer than a path may be.
    char link[PATH_MAX];
    const auto linkLength = readlink (SELF_EXECUTABLE_LINK, link, sizeof (link));

    if (linkLength > 0 && static_cast<size_t> (linkLength) < sizeof (link))
    {
        const int fd = openFolderHolding (std::string (link, static_cast<size_t> (linkLength)), executable);

        if (fd >= 0)
            return fd;
    }

    // The name the program was started by, relative to the working directory
    // it started in: short even where the whole path is not.
    if (const auto* startedAs = reinterpret_cast<const char*> (getauxval (AT_EXECFN)))
        return openFolderHolding (startedAs, executable);

    return -1;
}

void closeDescriptor (int fd)
{
    if (fd >= 0)
        close (fd);
}

// Reads until end of file; false on an error or when more than capacity bytes come.
bool readWhole (int fd, uint8_t* buffer, size_t capacity, size_t& bytesRead)
{
    bytesRead = 0;

    for (;;)
    {
        const auto count = read (fd, buffer + bytesRead, capacity - bytesRead);

        if (count < 0 && errno == EINTR)
            continue;

        if (count < 0)
            return false;

        if (count == 0)
            return true;

        bytesRead += static_cast<size_t> (count);

        if (bytesRead == capacity)
            return true;
    }
}
} // namespace

//==============================================================================
struct UpdateFolder::Location
{
    explicit Location (int openedDescriptor) : descriptor (openedDescriptor) {}
    ~Location() { closeDescriptor (descriptor); }

    const int descriptor;
};

const UpdateFolder& UpdateFolder::ofExecutable()
{
    static const UpdateFolder folder (std::make_unique<Location> (openExecutableFolder()));
    return folder;
}

UpdateFolder::UpdateFolder (std::unique_ptr<Location> opened)
    : location (std::move (opened))
{
}

UpdateFolder::UpdateFolder (const juce::File& folder)
    : UpdateFolder (std::make_unique<Location> (openFolderDescriptor (folder.getFullPathName().toRawUTF8())))
{
}

UpdateFolder::~UpdateFolder() = default;

bool UpdateFolder::isOpen() const
{
    return location->descriptor >= 0;
}

bool UpdateFolder::readFile (const char* name, size_t maxLength, std::vector<uint8_t>& contents) const
{
    contents.clear();
    const int descriptor = location->descriptor;

    if (descriptor < 0 || name == nullptr || *name == '\0')
        return false;

    // Opening a pipe waits for a writer and opening a device can act on it, so
    // anything but a regular file is refused before it is opened ...
    struct stat named
    {
    };

    if (fstatat (descriptor, name, &named, 0) != 0 || ! S_ISREG (named.st_mode))
        return false;

    // ... and the open cannot block either, should the name have been
    // replaced in between; what was opened is checked again.
    const int fd = openat (descriptor, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    if (fd < 0)
        return false;

    struct stat opened
    {
    };
    bool success = fstat (fd, &opened) == 0 && S_ISREG (opened.st_mode) && opened.st_size >= 0
        && static_cast<unsigned long long> (opened.st_size) <= maxLength;

    if (success)
    {
        const auto length = static_cast<size_t> (opened.st_size);
        size_t bytesRead = 0;

        try
        {
            // One byte more than the file's length shows a file that grew.
            contents.resize (length + 1);
            success = readWhole (fd, contents.data(), contents.size(), bytesRead) && bytesRead == length;
            contents.resize (success ? length : 0);
        }
        catch (const std::bad_alloc&)
        {
            success = false;
        }
    }

    closeDescriptor (fd);

    if (! success)
        contents.clear();

    return success;
}
