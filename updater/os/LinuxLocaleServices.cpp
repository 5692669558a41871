#if ! defined (_WIN32)

#include "LinuxLocaleServices.h"

#include <unicode/uloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char* const SYSTEM_LOCALE_FOLDER = "/usr/lib/locale";
const char* const LOCALE_ARCHIVE_NAME = "locale-archive";

// The archive is the C library's own format, in host byte order: a header of
// 32-bit words, a hash table of names whose entries hold file offsets of the
// names, and a string area. Only the words used here are named.
constexpr uint32_t ARCHIVE_MAGIC = 0xde020109;
constexpr size_t ARCHIVE_HEADER_WORDS = 5;          // magic, serial, name table offset, used, size
constexpr size_t NAME_ENTRY_WORDS = 3;              // hash value, name offset, record offset
constexpr uint32_t MAX_ARCHIVE_NAME_SLOTS = 1u << 20;
constexpr size_t MAX_LOCALE_NAME_LENGTH = 255;

// Longer names are not locale names; ICU's own limit is lower still.
constexpr size_t MAX_ICU_LOCALE_LENGTH = ULOC_FULLNAME_CAPACITY - 1;

class FileDescriptor
{
public:
    explicit FileDescriptor (int descriptorToOwn) : descriptor (descriptorToOwn) {}
    ~FileDescriptor() { if (descriptor >= 0) ::close (descriptor); }

    FileDescriptor (const FileDescriptor&) = delete;
    FileDescriptor& operator= (const FileDescriptor&) = delete;

    int get() const noexcept { return descriptor; }

private:
    const int descriptor;
};

bool readExactly (int descriptor, uint64_t offset, void* destination, size_t length)
{
    auto* bytes = static_cast<char*> (destination);

    while (length > 0)
    {
        const auto got = ::pread (descriptor, bytes, length, static_cast<off_t> (offset));

        if (got <= 0)
            return false;

        bytes += got;
        offset += static_cast<uint64_t> (got);
        length -= static_cast<size_t> (got);
    }

    return true;
}

// Reads the names of the archive; every offset is checked against the file's
// size, so a damaged archive gives fewer names, never a read outside it.
bool readArchiveNames (const std::string& archivePath, std::vector<std::string>& names)
{
    const FileDescriptor archive (::open (archivePath.c_str(), O_RDONLY | O_CLOEXEC));

    if (archive.get() < 0)
        return false;

    struct stat status {};

    if (::fstat (archive.get(), &status) != 0 || ! S_ISREG (status.st_mode))
        return false;

    const auto fileSize = static_cast<uint64_t> (status.st_size);
    uint32_t header[ARCHIVE_HEADER_WORDS] = {};

    if (fileSize < sizeof (header) || ! readExactly (archive.get(), 0, header, sizeof (header))
        || header[0] != ARCHIVE_MAGIC)
    {
        return false;
    }

    const uint64_t tableOffset = header[2];
    const uint32_t slotCount = header[4];
    const uint64_t tableBytes = uint64_t { slotCount } * NAME_ENTRY_WORDS * sizeof (uint32_t);

    if (slotCount > MAX_ARCHIVE_NAME_SLOTS || tableOffset > fileSize || tableBytes > fileSize - tableOffset)
        return false;

    std::vector<uint32_t> table (size_t { slotCount } * NAME_ENTRY_WORDS);

    if (! table.empty() && ! readExactly (archive.get(), tableOffset, table.data(), static_cast<size_t> (tableBytes)))
        return false;

    char name[MAX_LOCALE_NAME_LENGTH + 1];

    for (uint32_t slot = 0; slot < slotCount; ++slot)
    {
        const uint64_t nameOffset = table[slot * NAME_ENTRY_WORDS + 1];
        const uint32_t recordOffset = table[slot * NAME_ENTRY_WORDS + 2];

        // Unused slots of the hash table hold zeros.
        if (nameOffset == 0 || recordOffset == 0 || nameOffset >= fileSize)
            continue;

        const auto readable = static_cast<size_t> (std::min<uint64_t> (MAX_LOCALE_NAME_LENGTH, fileSize - nameOffset));

        if (! readExactly (archive.get(), nameOffset, name, readable))
            continue;

        name[readable] = 0;

        // A name that does not end within the limit is not one.
        if (std::memchr (name, 0, readable) == nullptr || name[0] == 0)
            continue;

        names.emplace_back (name);
    }

    return true;
}

// A locale kept as a folder counts when it holds compiled character data;
// folders with only translations do not.
bool readLocaleFolders (const std::string& localeFolder, std::vector<std::string>& names)
{
    auto* const folder = ::opendir (localeFolder.c_str());

    if (folder == nullptr)
        return false;

    while (const auto* entry = ::readdir (folder))
    {
        if (entry->d_name[0] == '.')
            continue;

        const auto dataPath = localeFolder + "/" + entry->d_name + "/LC_CTYPE";
        struct stat status {};

        if (::stat (dataPath.c_str(), &status) == 0 && S_ISREG (status.st_mode))
            names.emplace_back (entry->d_name);
    }

    ::closedir (folder);
    return true;
}

bool isLocaleNameCharacter (char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
} // namespace

//==============================================================================
LinuxLocaleServices::LinuxLocaleServices (std::string folder, EnvironmentLookup lookup)
    : localeFolder (std::move (folder)), environment (std::move (lookup))
{
}

bool LinuxLocaleServices::enumerateInstalledLocales (const std::function<void (uint32_t lcid)>& onLocale) const
{
    std::vector<std::string> names;

    if (! readInstalledLocaleNames (localeFolder, names))
        return false;

    for (const auto& name : names)
        if (const auto lcid = lcidForLocaleName (name); lcid != 0)
            onLocale (lcid);

    return true;
}

uint16_t LinuxLocaleServices::getUserDefaultLangId() const
{
    return static_cast<uint16_t> (lcidForLocaleName (userLocaleName (environment)) & 0xFFFF);
}

//==============================================================================
uint32_t LinuxLocaleServices::lcidForLocaleName (const std::string& localeName)
{
    // language[_territory][.codeset][@modifier]: the code set and the modifier
    // do not change the language.
    auto name = localeName.substr (0, localeName.find_first_of (".@"));

    for (auto& c : name)
        if (c == '-')
            c = '_';

    if (name.empty() || name.size() > MAX_ICU_LOCALE_LENGTH || name == "C" || name == "POSIX")
        return 0;

    for (const auto c : name)
        if (! isLocaleNameCharacter (c))
            return 0;

    return uloc_getLCID (name.c_str());
}

std::string LinuxLocaleServices::userLocaleName (const EnvironmentLookup& lookup)
{
    if (! lookup)
        return {};

    for (const auto* variable : { "LC_ALL", "LC_MESSAGES", "LANG" })
        if (const auto* value = lookup (variable); value != nullptr && value[0] != 0)
            return value;

    return {};
}

bool LinuxLocaleServices::readInstalledLocaleNames (const std::string& folder, std::vector<std::string>& names)
{
    const bool archiveRead = readArchiveNames (folder + "/" + LOCALE_ARCHIVE_NAME, names);
    const bool foldersRead = readLocaleFolders (folder, names);
    return archiveRead || foldersRead;
}

//==============================================================================
const LocaleServices& systemLocaleServices()
{
    static const LinuxLocaleServices services (SYSTEM_LOCALE_FOLDER, [] (const char* name) { return std::getenv (name); });
    return services;
}

#endif
