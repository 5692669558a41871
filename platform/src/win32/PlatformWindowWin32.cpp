// Hidden windows and posted messages on Windows: user32 itself. The system
// queues posted messages per thread and the thread's message loop (the
// framework's, on the program's message thread) dispatches them.
#include "platform_window.h"

#include <type_traits>

// The layer's window procedure is passed to the system as it is: it has the
// system's calling convention (PLATFORM_CALLBACK), and its argument and result
// types are the system's own or, on 32-bit Windows, where LRESULT and LPARAM
// are long and intptr_t is int, integers of the same size and signedness, so
// the two pointer types describe the same call.
template <typename System, typename Layer>
constexpr bool sameInteger = sizeof (System) == sizeof (Layer) && std::is_signed<System>::value == std::is_signed<Layer>::value;
static_assert (sameInteger<LRESULT, intptr_t>, "LRESULT is passed as intptr_t");
static_assert (sameInteger<WPARAM, uintptr_t>, "WPARAM is passed as uintptr_t");
static_assert (sameInteger<LPARAM, intptr_t>, "LPARAM is passed as intptr_t");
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
