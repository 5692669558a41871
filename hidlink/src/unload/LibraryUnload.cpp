// The unload of the shared library where the system has no entry point for it
// (Windows has DllMain.cpp): a static object's destructor runs when the
// library is unloaded, by dlclose or at the process's end. Unloading without
// HID_Finalize finalises, then everything the library made for itself goes,
// the threads first, so that no code of the library runs once it is unmapped
// and a library loaded and unloaded many times leaves nothing behind.
#include "LibraryState.h"
#include "Lifecycle.h"

#include "platform_window_unload.h"

namespace
{

struct LibraryUnload final
{
    ~LibraryUnload()
    {
        FinalizeAtUnload();
        hidos::ReleaseServicesAtUnload();
        ReleaseLibraryStateAtUnload();
        windowLayerReleaseAtUnload();
    }
};

LibraryUnload libraryUnload;

} // namespace
