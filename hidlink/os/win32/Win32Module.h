// The library's own module on Windows: the entry point's detach notice, and
// references that keep the library loaded while one of its threads may run.
#pragma once

#ifdef _WIN32

#include <windows.h>

namespace win32
{
// A new reference on the module that holds this code; null on failure. A
// reader thread's record holds one, so a client that unloads the library
// without stopping it leaks the library instead of running freed code.
HMODULE ReferenceLibraryModule();
void ReleaseLibraryModule (HMODULE module);

// True once the entry point was told of the process detach: the loader's lock
// is held and no other library may be unloaded or waited for.
bool LibraryIsDetaching();
} // namespace win32

#endif
