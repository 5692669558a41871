/*
 * A hold is one counted reference on the library's module, null on failure, so each needs its own
 * release.
 */
#include "../SimLibraryHold.h"

#include "../../win32/Win32Module.h"

namespace kvxsim
{

void* holdLibraryForRead()
{
    return win32::ReferenceLibraryModule();
}

void releaseLibraryAfterRead (void* hold)
{
    win32::ReleaseLibraryModule (static_cast<HMODULE> (hold));
}

} // namespace kvxsim
