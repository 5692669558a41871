// The single-client lock of the simulated flavour on Windows: a named mutex
// with the process in its name.
// The bus lives inside the process, so the process is the simulated machine:
// the lock is machine-wide for it, and simulated programs, test runs and
// demos side by side do not lock each other out.
#include "../SimBusImpl.h"

#include <windows.h>

#include <cstring>
#include <new>
#include <string>

struct hidos::InstanceLock
{
    HANDLE mutex = nullptr;
    bool owned = false;
};

namespace hidos
{

namespace
{
// Mutex names may not hold a backslash after the namespace prefix, and the
// simulated machine is the process: a local name will do.
std::string scopedLockName (const char* name)
{
    return std::string ("Local\\KVXSIM-") + std::to_string (GetCurrentProcessId()) + "-"
        + (std::strrchr (name, '\\') != nullptr ? std::strrchr (name, '\\') + 1 : name);
}
} // namespace

bool InstanceLockExists (const char* name)
{
    if (name == nullptr)
        return false;

    const HANDLE existing = OpenMutexA (SYNCHRONIZE, FALSE, scopedLockName (name).c_str());

    if (existing == nullptr)
        return false;

    CloseHandle (existing);
    return true;
}

InstanceLock* CreateInstanceLock (const char* name)
{
    if (name == nullptr || kvxsim::busFaultFires ("instance_lock"))
        return nullptr;

    auto* lock = new (std::nothrow) InstanceLock();

    if (lock != nullptr)
    {
        lock->mutex = CreateMutexA (nullptr, TRUE, scopedLockName (name).c_str());
        lock->owned = lock->mutex != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
    }

    return lock;
}

bool TryAcquireInstanceLock (InstanceLock* lock)
{
    return lock != nullptr && lock->owned;
}

void CloseInstanceLock (InstanceLock* lock)
{
    if (lock == nullptr)
        return;

    if (lock->mutex != nullptr)
        CloseHandle (lock->mutex);

    delete lock;
}

} // namespace hidos
