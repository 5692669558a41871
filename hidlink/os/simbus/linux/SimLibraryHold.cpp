/*
 * Takes no hold on the library: the hold is null and releasing does nothing.
 */
#include "../SimLibraryHold.h"

namespace kvxsim
{

void* holdLibraryForRead()
{
    return nullptr;
}

void releaseLibraryAfterRead (void*)
{
}

} // namespace kvxsim
