#include "SimImageFiles.h"

#include <cerrno>
#include <sys/stat.h>
#ifdef _WIN32
#include <cstdio>
#ifndef S_ISDIR
#define S_ISDIR(mode) (((mode) &S_IFMT) == S_IFDIR)
#endif
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kvxsim
{

namespace
{
#ifdef _WIN32
// Windows has no links to follow by accident here; a plain binary write.
bool writeWholeFile (const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::FILE* file = std::fopen (path.c_str(), "wb");

    if (file == nullptr)
        return false;

    const bool written = bytes.empty() || std::fwrite (bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose (file) == 0 && written;
}
#else
constexpr mode_t IMAGE_FILE_MODE = 0644;

bool writeWholeFile (const std::string& path, const std::vector<uint8_t>& bytes)
{
    const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, IMAGE_FILE_MODE);

    if (fd < 0)
        return false;

    size_t written = 0;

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

    return ::close (fd) == 0;
}
#endif
} // namespace

bool writeImageFiles (const SimPeer& peer, const std::string& directory)
{
    struct stat info
    {
    };

    if (directory.empty() || ::stat (directory.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode))
        return false;

    const std::string base = directory.back() == '/' ? directory : directory + "/";
    const bool mainWritten = writeWholeFile (base + "main.bin", peer.receivedImage (1));
    const bool usbWritten = writeWholeFile (base + "usb.bin", peer.receivedImage (2));
    return mainWritten && usbWritten;
}

} // namespace kvxsim
