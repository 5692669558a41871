/*
 * Rebuilds a Windows-style path component by component against the host's file system. Each
 * component is first tried as spelt, and only a miss costs a scan of the folder resolved so far,
 * so later components are looked up under the corrected names.
 */
#include "HostPaths.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

namespace hidos
{
namespace
{
bool exists (const std::string& path)
{
    struct stat status
    {
    };
    return ::stat (path.c_str(), &status) == 0;
}

// The name in folder that equals component without regard to case, or
// component itself when there is none.
std::string findNameIgnoringCase (const std::string& folder, const std::string& component)
{
    DIR* directory = ::opendir (folder.empty() ? "." : folder.c_str());

    if (directory == nullptr)
        return component;

    std::string found = component;

    while (const dirent* entry = ::readdir (directory))
    {
        if (::strcasecmp (entry->d_name, component.c_str()) == 0)
        {
            found = entry->d_name;
            break;
        }
    }

    ::closedir (directory);
    return found;
}
} // namespace

std::string ResolveHostPath (const char* windowsPath)
{
    std::string resolved;

    if (windowsPath == nullptr)
        return resolved;

    const std::string path (windowsPath);
    size_t start = 0;

    if (! path.empty() && (path[0] == '/' || path[0] == '\\'))
    {
        resolved = "/";
        start = 1;
    }

    while (start <= path.size())
    {
        size_t end = path.find_first_of ("/\\", start);

        if (end == std::string::npos)
            end = path.size();

        const std::string component = path.substr (start, end - start);
        start = end + 1;

        if (component.empty())
            continue;

        // Taken before the separator is added, so an empty value still marks the first component
        // of a relative path, which is then searched for in the current directory.
        const std::string folder = resolved;

        if (! resolved.empty() && resolved.back() != '/')
            resolved += '/';

        // With only "/opt/drivers" present, "\opt\Drivers" misses on "/opt/Drivers", scans "/opt"
        // and yields "/opt/drivers".
        if (component == "." || component == ".." || exists (resolved + component))
            resolved += component;
        else
            resolved += findNameIgnoringCase (folder, component);
    }

    return resolved;
}

} // namespace hidos
