// The single-client lock of the simulated flavour on Linux: an abstract socket
// name with the process in it.
// The bus lives inside the process, so the process is the simulated machine:
// the lock is machine-wide for it, and simulated programs, test runs and
// demos side by side do not lock each other out.
#include "../SimBusImpl.h"

#include "../../host/AbstractSocketLock.h"

#include <new>
#include <string>
#include <unistd.h>

struct hidos::InstanceLock
{
    int descriptor = -1;
};

namespace hidos
{

namespace
{
std::string scopedLockName (const char* name)
{
    return std::string (name) + "@sim-" + std::to_string (getpid());
}
} // namespace

bool InstanceLockExists (const char* name)
{
    return name != nullptr && abstractNameInUse (scopedLockName (name));
}

InstanceLock* CreateInstanceLock (const char* name)
{
    if (name == nullptr || kvxsim::busFaultFires ("instance_lock"))
        return nullptr;

    auto* lock = new (std::nothrow) InstanceLock();

    if (lock != nullptr)
        lock->descriptor = bindAbstractName (scopedLockName (name));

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
