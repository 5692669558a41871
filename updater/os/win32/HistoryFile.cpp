#include "os/HistoryFile.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace
{
constexpr const char* HISTORY_FOLDER = "KVXUpdateProgram";
constexpr const char* HISTORY_NAME = "history.jsonl";
constexpr const char* LOCK_SUFFIX = ".lock";
// Another program trims the history with the lock held alone: a rewrite of
// a thousand lines and an fsync, which a loaded machine can stretch past a
// second. An entry is worth waiting for; only a holder that never lets go
// costs the wait.
constexpr auto LOCK_WAIT = std::chrono::milliseconds (10000);
constexpr auto LOCK_RETRY = std::chrono::milliseconds (1);
constexpr int TEMPORARY_NAME_ATTEMPTS = 16;
constexpr size_t IO_CHUNK_BYTES = 1 << 20;
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A handle closed with its owner.
class Handle final
{
public:
    explicit Handle (HANDLE opened) : handle (opened) {}
    ~Handle()
    {
        if (isOpen())
            CloseHandle (handle);
    }

    HANDLE get() const { return handle; }
    bool isOpen() const { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }

private:
    const HANDLE handle;

    Handle (const Handle&) = delete;
    Handle& operator= (const Handle&) = delete;
};

juce::File localAppData()
{
    PWSTR path = nullptr;
    juce::String folder;

    if (SUCCEEDED (SHGetKnownFolderPath (FOLDERID_LocalAppData, 0, nullptr, &path)) && path != nullptr)
        folder = juce::String (path);

    // Freed whether the call succeeded or not.
    CoTaskMemFree (path);

    if (folder.isEmpty())
        if (const wchar_t* variable = _wgetenv (L"LOCALAPPDATA"))
            folder = juce::String (variable);

    if (! juce::File::isAbsolutePath (folder))
        return {};

    return juce::File (folder);
}

// Opened with FILE_FLAG_OPEN_REPARSE_POINT, a link is the link itself, which
// this refuses, as it does a folder or a device.
bool isPlainFile (HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info {};

    return GetFileType (handle) == FILE_TYPE_DISK && GetFileInformationByHandle (handle, &info)
        && (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

HANDLE openFile (const juce::File& file, DWORD access, DWORD disposition)
{
    return CreateFileW (file.getFullPathName().toWideCharPointer(), access, SHARE_ALL, nullptr, disposition,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

enum class LockResult
{
    taken,
    busy,       // another program held it all the time
    unsupported // no lock file, or no locks on this file system
};

// The lock is the first byte of a file of its own beside the history: a lock
// on the history itself would bar writes to it, and would keep it open while
// a replacement is renamed over it, which Windows refuses.
LockResult lockBeside (const Handle& lockFile, bool alone)
{
    if (! lockFile.isOpen() || ! isPlainFile (lockFile.get()))
        return LockResult::unsupported;

    const auto deadline = std::chrono::steady_clock::now() + LOCK_WAIT;

    for (;;)
    {
        OVERLAPPED firstByte {};

        if (LockFileEx (lockFile.get(), (alone ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &firstByte))
            return LockResult::taken;

        if (GetLastError() != ERROR_LOCK_VIOLATION)
            return LockResult::unsupported;

        if (std::chrono::steady_clock::now() >= deadline)
            return LockResult::busy;

        std::this_thread::sleep_for (LOCK_RETRY);
    }
}

class Lock final
{
public:
    Lock (const juce::File& file, bool alone)
        : lockFile (openFile (juce::File (file.getFullPathName() + LOCK_SUFFIX), GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS)),
          result (lockBeside (lockFile, alone))
    {
    }

    ~Lock()
    {
        if (result == LockResult::taken)
        {
            OVERLAPPED firstByte {};
            UnlockFileEx (lockFile.get(), 0, 1, 0, &firstByte);
        }
    }

    const Handle lockFile;
    const LockResult result;

private:
    Lock (const Lock&) = delete;
    Lock& operator= (const Lock&) = delete;
};

bool readTail (HANDLE handle, size_t maxBytes, std::string& text, bool& whole)
{
    LARGE_INTEGER size {};

    if (! isPlainFile (handle) || ! GetFileSizeEx (handle, &size) || size.QuadPart < 0)
        return false;

    const auto length = static_cast<uint64_t> (size.QuadPart);
    whole = length <= maxBytes;
    const auto wanted = whole ? static_cast<size_t> (length) : maxBytes;

    LARGE_INTEGER start {};
    start.QuadPart = static_cast<LONGLONG> (length - wanted);

    if (! SetFilePointerEx (handle, start, nullptr, FILE_BEGIN))
        return false;

    text.resize (wanted);
    size_t done = 0;

    while (done < wanted)
    {
        const auto chunk = static_cast<DWORD> (wanted - done < IO_CHUNK_BYTES ? wanted - done : IO_CHUNK_BYTES);
        DWORD count = 0;

        if (! ReadFile (handle, &text[done], chunk, &count, nullptr) || count == 0)
            return false;

        done += count;
    }

    return true;
}

bool writeWhole (HANDLE handle, const std::string& text)
{
    size_t done = 0;

    while (done < text.size())
    {
        const auto chunk = static_cast<DWORD> (text.size() - done < IO_CHUNK_BYTES ? text.size() - done : IO_CHUNK_BYTES);
        DWORD count = 0;

        if (! WriteFile (handle, text.data() + done, chunk, &count, nullptr) || count == 0)
            return false;

        done += count;
    }

    return true;
}

juce::File temporaryFile (const juce::File& file)
{
    static std::atomic<unsigned> tries { 0 };
    return file.getSiblingFile ("." + file.getFileName() + "." + juce::String (static_cast<int> (GetCurrentProcessId())) + "."
                                + juce::String (tries++));
}

//==============================================================================
// True when the file's last byte is there and is no line end.
bool endsInsideALine (HANDLE handle, uint64_t length)
{
    if (length == 0)
        return false;

    OVERLAPPED lastByteAt {};
    lastByteAt.Offset = static_cast<DWORD> (length - 1);
    lastByteAt.OffsetHigh = static_cast<DWORD> ((length - 1) >> 32);
    char lastByte = '\n';
    DWORD count = 0;
    return ReadFile (handle, &lastByte, 1, &count, &lastByteAt) && count == 1 && lastByte != '\n';
}

bool appendLine (const juce::File& file, const std::string& text, uint64_t& lengthAfter)
{
    if (file == juce::File() || text.empty() || ! file.getParentDirectory().createDirectory())
        return false;

    // Appends share the lock; only a replacement holds it alone, and a line
    // written then would go to the file being replaced.
    for (const bool alone : { false, true })
    {
        const Lock lock (file, alone);

        if (lock.result == LockResult::busy)
            return false;

        // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the
        // end, whole, whoever else appends. Reading is for the last byte.
        const Handle history (openFile (file, FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_ALWAYS));
        LARGE_INTEGER size {};

        if (! history.isOpen() || ! isPlainFile (history.get()) || ! GetFileSizeEx (history.get(), &size) || size.QuadPart < 0)
            return false;

        // A last line cut short (by a crash, or an edit without a last line
        // end) would swallow the entry, which then starts a line of its own.
        // But with the lock shared another append may be midway through its
        // line; only with the lock alone is that told apart from a cut one.
        const bool cut = lock.result == LockResult::taken && endsInsideALine (history.get(), static_cast<uint64_t> (size.QuadPart));

        if (cut && ! alone)
            continue;

        const std::string line = cut ? '\n' + text : text;
        DWORD written = 0;

        if (line.size() > MAXDWORD || ! WriteFile (history.get(), line.data(), static_cast<DWORD> (line.size()), &written, nullptr)
            || written != line.size())
            return false;

        if (GetFileSizeEx (history.get(), &size) && size.QuadPart >= 0)
            lengthAfter = static_cast<uint64_t> (size.QuadPart);

        return true;
    }

    return false;
}

HistoryFileRead readTailOf (const juce::File& file, size_t maxBytes, std::string& text, bool& whole)
{
    if (file == juce::File())
        return HistoryFileRead::failed;

    const Handle history (openFile (file, GENERIC_READ, OPEN_EXISTING));

    if (! history.isOpen())
    {
        const auto error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? HistoryFileRead::missing : HistoryFileRead::failed;
    }

    return readTail (history.get(), maxBytes, text, whole) ? HistoryFileRead::read : HistoryFileRead::failed;
}

bool replaceFile (const juce::File& file, size_t maxBytes, const HistoryShortener& shorten)
{
    if (file == juce::File())
        return false;

    const Lock lock (file, true);

    if (lock.result != LockResult::taken)
        return false;

    std::string text, replacement;
    bool whole = true;

    {
        const Handle history (openFile (file, GENERIC_READ, OPEN_EXISTING));

        if (! history.isOpen() || ! readTail (history.get(), maxBytes, text, whole))
            return false;
    }

    if (! shorten (text, whole, replacement))
        return true;

    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt)
    {
        const auto temporary = temporaryFile (file);
        const auto temporaryPath = temporary.getFullPathName();
        bool written = false;

        {
            // CREATE_NEW never opens what is there, a link included.
            const Handle created (CreateFileW (temporaryPath.toWideCharPointer(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));

            if (! created.isOpen())
            {
                const auto error = GetLastError();

                if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
                    continue;

                return false;
            }

            // On the disk before it takes the history's name, so that a crash
            // leaves the old history or the new one, never an empty file.
            written = writeWhole (created.get(), replacement) && FlushFileBuffers (created.get());
        }

        // A reader with the history open makes the rename fail; the next
        // append tries again.
        if (written
            && MoveFileExW (temporaryPath.toWideCharPointer(), file.getFullPathName().toWideCharPointer(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;

        DeleteFileW (temporaryPath.toWideCharPointer());
        return false;
    }

    return false;
}
} // namespace

//==============================================================================
// Nothing here lets an exception out: a history that cannot be kept must not
// end an update. Only an exhausted memory throws above.
juce::File defaultHistoryFile()
{
    try
    {
        const auto folder = localAppData();

        if (folder == juce::File())
            return {};

        return folder.getChildFile (HISTORY_FOLDER).getChildFile (HISTORY_NAME);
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

//==============================================================================
namespace
{
// The creation time of the process as a decimal count of 100 ns since 1601;
// "" when it cannot be read.
std::string creationTimeOf (HANDLE process)
{
    FILETIME created {}, exited {}, kernel {}, user {};

    if (! GetProcessTimes (process, &created, &exited, &kernel, &user))
        return {};

    const auto ticks = (static_cast<unsigned long long> (created.dwHighDateTime) << 32) | created.dwLowDateTime;
    return std::to_string (ticks);
}
} // namespace

int currentProcessId()
{
    return static_cast<int> (GetCurrentProcessId());
}

std::string currentProcessStart()
{
    try
    {
        return creationTimeOf (GetCurrentProcess());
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
        const Handle process (OpenProcess (PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD> (processId)));

        // No such process; one that is there but closed to this user runs.
        if (! process.isOpen())
            return GetLastError() != ERROR_INVALID_PARAMETER;

        DWORD exitCode = 0;

        if (GetExitCodeProcess (process.get(), &exitCode) && exitCode != STILL_ACTIVE)
            return false;

        const auto start = creationTimeOf (process.get());
        return processStart.empty() || start.empty() || start == processStart;
    }
    catch (...)
    {
        return true;
    }
}
