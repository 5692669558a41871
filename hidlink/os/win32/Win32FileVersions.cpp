// File version texts on Windows, through version.dll. Shared by the product
// library and the simulated flavour, which reads real files too.
#ifdef _WIN32

#include "../os_version_services.h"

#include <windows.h>

#include <cstring>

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
    wchar_t wideSubBlock[MAX_PATH];
    LPVOID value = nullptr;
    UINT length = 0;

    if (block == nullptr || subBlock == nullptr
        || MultiByteToWideChar (CP_ACP, 0, subBlock, -1, wideSubBlock, MAX_PATH) == 0
        || ! VerQueryValueW (const_cast<uint8_t*> (block), wideSubBlock, &value, &length) || value == nullptr || length == 0)
        return false;

    // The stored text is UTF-16; it is converted one character at a time, a
    // surrogate pair being one, into the system's 8-bit code page, where a
    // character may take several bytes. A character that does not fit whole
    // ends the text, so the cut never leaves part of one behind. The length
    // counts UTF-16 units, with or without the NUL; the copy stops at
    // whichever comes first.
    const auto* found = static_cast<const wchar_t*> (value);
    size_t used = 0;

    for (UINT unit = 0; unit < length && found[unit] != L'\0';)
    {
        const bool pair = IS_HIGH_SURROGATE (found[unit]) && unit + 1 < length && IS_LOW_SURROGATE (found[unit + 1]);
        const int units = pair ? 2 : 1;
        char encoded[8];
        const int bytes = WideCharToMultiByte (CP_ACP, 0, found + unit, units, encoded, sizeof (encoded), nullptr, nullptr);

        if (bytes <= 0 || static_cast<size_t> (bytes) > textSize - 1 - used)
            break;

        std::memcpy (text + used, encoded, static_cast<size_t> (bytes));
        used += static_cast<size_t> (bytes);
        unit += static_cast<UINT> (units);
    }

    text[used] = '\0';
    return used > 0;
}

} // namespace hidos

#endif
