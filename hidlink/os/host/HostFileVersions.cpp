// File version information where the system has no version.dll: the paths the
// library forms in the Windows way ("C:\...\System32\Drivers\X.sys" under a
// Wine prefix or a test's folder) are resolved on the host's file system, and
// the version block is read from the PE file by the portable reader. Shared by
// the Linux services and the simulated bus.
#include "../os_version_services.h"
#include "HostPaths.h"
#include "../common/PeVersionResource.h"

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hidos
{
namespace
{
// A read-only view of a whole regular file.
class MappedFile final
{
public:
    explicit MappedFile (const char* windowsPath)
    {
        const std::string hostPath = ResolveHostPath (windowsPath);
        const int descriptor = ::open (hostPath.c_str(), O_RDONLY | O_CLOEXEC);

        if (descriptor < 0)
            return;

        struct stat status
        {
        };

        if (::fstat (descriptor, &status) == 0 && S_ISREG (status.st_mode) && status.st_size > 0)
        {
            void* view = ::mmap (nullptr, static_cast<size_t> (status.st_size), PROT_READ, MAP_PRIVATE, descriptor, 0);

            if (view != MAP_FAILED)
            {
                bytes = static_cast<const uint8_t*> (view);
                size = static_cast<size_t> (status.st_size);
            }
        }

        ::close (descriptor);
    }

    ~MappedFile()
    {
        if (bytes != nullptr)
            ::munmap (const_cast<uint8_t*> (bytes), size);
    }

    MappedFile (const MappedFile&) = delete;
    MappedFile& operator= (const MappedFile&) = delete;

    // Finds the version block; false when the file has none.
    bool findVersionBlock (size_t& offset, size_t& length) const
    {
        return bytes != nullptr && FindPeVersionResource (bytes, size, offset, length) && length <= UINT32_MAX;
    }

    const uint8_t* bytes = nullptr;
    size_t size = 0;
};
} // namespace

bool CanOpenFileForReading (const char* path)
{
    if (path == nullptr)
        return false;

    const int descriptor = ::open (ResolveHostPath (path).c_str(), O_RDONLY | O_CLOEXEC);

    if (descriptor < 0)
        return false;

    ::close (descriptor);
    return true;
}

uint32_t FileVersionInfoSize (const char* path)
{
    if (path == nullptr)
        return 0;

    const MappedFile file (path);
    size_t offset = 0, length = 0;
    return file.findVersionBlock (offset, length) ? static_cast<uint32_t> (length) : 0;
}

bool ReadFileVersionInfo (const char* path, uint32_t size, uint8_t* block)
{
    if (path == nullptr || block == nullptr || size == 0)
        return false;

    const MappedFile file (path);
    size_t offset = 0, length = 0;

    if (! file.findVersionBlock (offset, length))
        return false;

    // The file may have changed since its size was asked for.
    const size_t copied = length < size ? length : size;
    std::memcpy (block, file.bytes + offset, copied);
    std::memset (block + copied, 0, size - copied);
    return true;
}

bool QueryFileVersionText (const uint8_t* block, uint32_t blockSize, const char* subBlock, char* text, size_t textSize)
{
    return QueryVersionText (block, blockSize, subBlock, text, textSize);
}

} // namespace hidos
