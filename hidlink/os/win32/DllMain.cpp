// The library's entry point on Windows. Unloading without HID_Finalize
// finalises here, under the loader's lock: nothing may wait for the reader
// threads (they may be blocked in a read, or already killed when the process
// ends), so FinalizeAtUnload only tells them to stop and releases the rest,
// the single-client lock above all.
#ifdef _WIN32

#include "Win32Module.h"

#include "LibraryState.h"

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

extern "C" BOOL WINAPI DllMain (HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_DETACH)
    {
        detaching = true;
        FinalizeAtUnload();
    }

    return TRUE;
}

#endif
