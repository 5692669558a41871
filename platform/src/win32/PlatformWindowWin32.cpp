// Hidden windows and posted messages on Windows: user32 itself. The system
// queues posted messages per thread and the thread's message loop (the
// framework's, on the program's message thread) dispatches them.
#include "platform_window.h"

#include <type_traits>

// The layer's window procedure is passed to the system as it is. On 64-bit
// Windows there is one calling convention and the argument types are the
// system's own, so the two pointer types describe the same call.
static_assert (sizeof (void*) == 8, "the window procedure is handed over as is only on 64-bit Windows");
static_assert (std::is_same<LRESULT, intptr_t>::value, "LRESULT is intptr_t");
static_assert (std::is_same<WPARAM, uintptr_t>::value, "WPARAM is uintptr_t");
static_assert (std::is_same<LPARAM, intptr_t>::value, "LPARAM is intptr_t");
static_assert (std::is_same<UINT, MessageCode>::value, "UINT is MessageCode");

namespace
{
// Hidden windows are small and out of the way; they are never shown.
constexpr int HIDDEN_WINDOW_SIZE = 10;
} // namespace

bool platformRegisterClass (const char* className, ModuleHandle module, WindowProcedure procedure)
{
    if (className == nullptr || procedure == nullptr)
        return false;

    WNDCLASSA windowClass = {};
    windowClass.style = 0;
    windowClass.lpfnWndProc = reinterpret_cast<WNDPROC> (procedure);
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = module;
    windowClass.hIcon = nullptr;
    windowClass.hCursor = LoadCursorA (nullptr, reinterpret_cast<LPCSTR> (IDC_ARROW));
    windowClass.hbrBackground = static_cast<HBRUSH> (GetStockObject (BLACK_BRUSH));
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = className;
    return RegisterClassA (&windowClass) != 0;
}

bool platformUnregisterClass (const char* className, ModuleHandle module)
{
    return className != nullptr && UnregisterClassA (className, module) != FALSE;
}

WindowHandle platformCreateHiddenWindow (const char* className, const char* title, ModuleHandle module)
{
    if (className == nullptr)
        return nullptr;

    const HWND window = CreateWindowExA (0, className, title != nullptr ? title : "",
                                         WS_OVERLAPPEDWINDOW | WS_DISABLED, 0, 0,
                                         HIDDEN_WINDOW_SIZE, HIDDEN_WINDOW_SIZE,
                                         nullptr, nullptr, module, nullptr);

    if (window != nullptr)
        ShowWindow (window, SW_HIDE);

    return window;
}

bool platformDestroyWindow (WindowHandle window)
{
    return window != nullptr && DestroyWindow (window) != FALSE;
}

bool platformPostMessage (WindowHandle window, MessageCode message, uintptr_t wParam, intptr_t lParam)
{
    return window != nullptr && PostMessageA (window, message, wParam, lParam) != FALSE;
}

intptr_t platformDefaultWindowProcedure (WindowHandle window, MessageCode message, uintptr_t wParam, intptr_t lParam)
{
    return DefWindowProcA (window, message, wParam, lParam);
}

ModuleHandle platformProgramModule()
{
    return GetModuleHandleA (nullptr);
}
