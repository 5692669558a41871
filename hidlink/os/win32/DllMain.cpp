// The library's entry point on Windows. Unloading without HID_Finalize
// finalises here, under the loader's lock: nothing may wait for the reader
// threads (they may be blocked in a read), so FinalizeAtUnload only tells them
// to stop and releases the rest, the single-client lock above all. A reader's
// record holds a reference on the library (Win32Module.h), so a FreeLibrary
// reaches this point only once no reader runs. When the process ends instead,
// its other threads are already gone, possibly in the middle of the library's
// work, and the system closes every handle itself: nothing is touched then.
#ifdef _WIN32

#include "Win32Module.h"

#include "Lifecycle.h"

#include <atomic>

namespace
{
std::atomic<bool> detaching { false };
} // namespace

namespace win32
{
HMODULE ReferenceLibraryModule()
{
    HMODULE module = nullptr;

    if (! GetModuleHandleExA (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                              reinterpret_cast<LPCSTR> (&ReferenceLibraryModule), &module))
        return nullptr;

    return module;
}

void ReleaseLibraryModule (HMODULE module)
{
    if (module != nullptr && ! detaching.load())
        FreeLibrary (module);
}

bool LibraryIsDetaching()
{
    return detaching.load();
}
} // namespace win32

extern "C" BOOL WINAPI DllMain (HINSTANCE, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_DETACH)
    {
        detaching = true;

        // A null reserved pointer means FreeLibrary; otherwise the process ends.
        if (reserved == nullptr)
            FinalizeAtUnload();
    }

    return TRUE;
}

#endif
