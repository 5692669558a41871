/*
 * CreateInstanceLock binds a socket name, TryAcquireInstanceLock reports whether that bind gave a
 * descriptor, and CloseInstanceLock releases the name and frees the lock.
 */
#include "HostInstanceLock.h"

#include "AbstractSocketLock.h"
#include "os_services.h"

#include <new>

struct hidos::InstanceLock
{
    int descriptor = -1;
};

namespace hidos
{

bool InstanceLockExists (const char* name)
{
    return name != nullptr && abstractNameInUse (InstanceLockAddress (name));
}

InstanceLock* CreateInstanceLock (const char* name)
{
    if (name == nullptr || InstanceLockCreationRefused())
        return nullptr;

    auto* lock = new (std::nothrow) InstanceLock();

    if (lock != nullptr)
        lock->descriptor = bindAbstractName (InstanceLockAddress (name));

    // A failed bind still returns a lock, which must be closed; TryAcquireInstanceLock then
    // answers false.
    return lock;
}

bool TryAcquireInstanceLock (InstanceLock* lock)
{
    return lock != nullptr && lock->descriptor >= 0;
}

void CloseInstanceLock (InstanceLock* lock)
{
    if (lock == nullptr)
        return;

    releaseAbstractName (lock->descriptor);
    delete lock;
}

} // namespace hidos
