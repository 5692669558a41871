/*
 * Tells whether a path is a folder and replaces a file's contents with raw system calls, reporting
 * failures only as false.
 */
#include "../FileWrites.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvxsim
{

namespace
{
constexpr mode_t IMAGE_FILE_MODE = 0644;
} // namespace

bool isFolder (const std::string& path)
{
    struct stat info
    {
    };
    return ::stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode);
}

// Does not follow a link planted at the path.
bool writeWholeFile (const std::string& path, const std::vector<uint8_t>& bytes)
{
    const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, IMAGE_FILE_MODE);

    if (fd < 0)
        return false;

    size_t written = 0;

    // write may take fewer bytes than asked, so each pass resumes at written. With no bytes the
    // loop is skipped, leaving an empty file.
    while (written < bytes.size())
    {
        const ssize_t result = ::write (fd, bytes.data() + written, bytes.size() - written);

        if (result < 0 && errno == EINTR)
            continue;

        if (result <= 0)
        {
            ::close (fd);
            return false;
        }

        written += static_cast<size_t> (result);
    }

    // close can report a late write error, so its result counts too.
    return ::close (fd) == 0;
}

} // namespace kvxsim
