#include "os/NamedLock.h"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <set>

namespace
{
// Every session's processes see the Global\ namespace; a mutex needs no
// privilege to be made there.
constexpr const char* NAMESPACE_PREFIX = "Global\\";

// A mutex is owned by a thread and may be taken again by it: the names this
// process holds are kept here, so that a second lock of a name held by the
// same thread is refused as a second process's would be.
std::mutex heldNamesLock;
std::set<std::string> heldNames;

std::wstring objectName (const std::string& name)
{
    const std::string full = NAMESPACE_PREFIX + name;
    return std::wstring (full.begin(), full.end()); // ASCII only: take() let no other name through
}

HANDLE mutexOf (intptr_t handle)
{
    return reinterpret_cast<HANDLE> (handle);
}
} // namespace

NamedLock::Outcome NamedLock::takeValidName (const std::string& name)
{
    {
        std::lock_guard<std::mutex> guard (heldNamesLock);

        if (heldNames.count (name) != 0)
            return Outcome::busy;
    }

    // Not inheritable: no security attributes. A mutex that exists already
    // (ERROR_ALREADY_EXISTS) is what the wait below decides about.
    const HANDLE mutex = CreateMutexW (nullptr, FALSE, objectName (name).c_str());

    if (mutex == nullptr)
    {
        const DWORD error = GetLastError();

        // It exists, made by a process of another user whose rights leave us out.
        if (error == ERROR_ACCESS_DENIED)
            return Outcome::busy;

        problemText = "cannot make the mutex " + name + " (error " + std::to_string (error) + ")";
        return Outcome::failed;
    }

    // WAIT_ABANDONED: its holder ended without releasing it. Whatever it was
    // doing has ended with it, so the lock is ours now.
    const DWORD waited = WaitForSingleObject (mutex, 0);

    if (waited == WAIT_TIMEOUT)
    {
        CloseHandle (mutex);
        return Outcome::busy;
    }

    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED)
    {
        const DWORD error = GetLastError();
        CloseHandle (mutex);
        problemText = "cannot wait for the mutex " + name + " (error " + std::to_string (error) + ")";
        return Outcome::failed;
    }

    {
        std::lock_guard<std::mutex> guard (heldNamesLock);
        heldNames.insert (name);
    }

    handle = reinterpret_cast<intptr_t> (mutex);
    heldName = name;
    return Outcome::taken;
}

void NamedLock::release()
{
    if (handle == -1)
        return;

    ReleaseMutex (mutexOf (handle));
    CloseHandle (mutexOf (handle));
    handle = -1;

    std::lock_guard<std::mutex> guard (heldNamesLock);
    heldNames.erase (heldName);
    heldName.clear();
}

bool NamedLock::isHeld() const noexcept
{
    return handle != -1;
}
