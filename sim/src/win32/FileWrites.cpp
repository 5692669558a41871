#include "../FileWrites.h"

#include <cstdio>
#include <sys/stat.h>

#ifndef S_ISDIR
#define S_ISDIR(mode) (((mode) &S_IFMT) == S_IFDIR)
#endif

namespace kvxsim
{

bool isFolder (const std::string& path)
{
    struct stat info
    {
    };
    return ::stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode);
}

// Windows has no links to follow by accident here; a plain binary write.
bool writeWholeFile (const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::FILE* file = std::fopen (path.c_str(), "wb");

    if (file == nullptr)
        return false;

    const bool written = bytes.empty() || std::fwrite (bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose (file) == 0 && written;
}

} // namespace kvxsim
