// The single-client lock of the simulated flavour on Linux: an abstract socket
// name with the process in it (../../host/HostInstanceLock.cpp takes it).
// The bus lives inside the process, so the process is the simulated machine:
// the lock is machine-wide for it, and simulated programs, test runs and
// demos side by side do not lock each other out.
#include "../SimBusImpl.h"

#include "../../host/HostInstanceLock.h"

#include <string>
#include <unistd.h>

namespace hidos
{

std::string InstanceLockAddress (const char* name)
{
    return std::string (name) + "@sim-" + std::to_string (getpid());
}

bool InstanceLockCreationRefused()
{
    return kvxsim::busFaultFires ("instance_lock");
}

} // namespace hidos
