// File version texts on Windows, through version.dll. Shared by the product
// library and the simulated flavour, which reads real files too.
#ifdef _WIN32

#include "../os_version_services.h"

#include <windows.h>

namespace hidos
{
bool CanOpenFileForReading (const char* path)
{
    if (path == nullptr)
        return false;

    const HANDLE file = CreateFileA (path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);

    if (file == INVALID_HANDLE_VALUE)
        return false;

    CloseHandle (file);
    return true;
}

uint32_t FileVersionInfoSize (const char* path)
{
    DWORD unused = 0;
    return path != nullptr ? GetFileVersionInfoSizeA (path, &unused) : 0;
}

bool ReadFileVersionInfo (const char* path, uint32_t size, uint8_t* block)
{
    return path != nullptr && block != nullptr && GetFileVersionInfoA (path, 0, size, block) != FALSE;
}

bool QueryFileVersionText (const uint8_t* block, uint32_t /*blockSize*/, const char* subBlock, char* text, size_t textSize)
{
    if (text == nullptr || textSize == 0)
        return false;

    text[0] = '\0';
    LPVOID value = nullptr;
    UINT length = 0;

    if (block == nullptr || subBlock == nullptr
        || ! VerQueryValueA (const_cast<uint8_t*> (block), subBlock, &value, &length) || value == nullptr || length == 0)
        return false;

    // The length counts characters, with or without the NUL; the copy stops
    // at whichever comes first, and at the buffer's end.
    const char* found = static_cast<const char*> (value);
    size_t copied = 0;

    while (copied < length && copied < textSize - 1 && found[copied] != '\0')
    {
        text[copied] = found[copied];
        ++copied;
    }

    text[copied] = '\0';
    return copied > 0;
}

} // namespace hidos

#endif
