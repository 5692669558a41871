// The single-client lock of the Linux flavours: a socket bound to a name in
// the abstract namespace. The kernel drops the name with the last descriptor,
// so a client that crashes cannot leave the lock taken, and no file is left
// behind.
#pragma once

#include <string>

namespace hidos
{

// True while some process has the name bound.
bool abstractNameInUse (const std::string& name);
// A descriptor that holds the name, or -1 when it is taken or cannot be bound.
int bindAbstractName (const std::string& name);
void releaseAbstractName (int descriptor);

} // namespace hidos
