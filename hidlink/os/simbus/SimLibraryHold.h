// What keeps the library loaded while a simulated read may still run: a
// reference on its module on Windows, where a client may unload the library
// without stopping its readers; nothing on Linux, whose unload stops them.
#pragma once

namespace kvxsim
{

// Null when nothing is held.
void* holdLibraryForRead();
void releaseLibraryAfterRead (void* hold);

} // namespace kvxsim
