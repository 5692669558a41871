// The single-client lock of the Linux flavours (os_services.h's InstanceLock
// calls), written once over an abstract socket name (AbstractSocketLock.h).
// Each flavour says only what differs: the name it binds and whether taking
// the lock is to fail.
#pragma once

#include <string>

namespace hidos
{

// The abstract name that stands for the lock `name` (never null).
std::string InstanceLockAddress (const char* name);
// True when creating a lock is to fail before anything is bound.
bool InstanceLockCreationRefused();

} // namespace hidos
