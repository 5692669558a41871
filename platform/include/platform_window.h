/* Hidden windows and posted messages, shared by hidlink and the updater.
 *
 * On Windows these are thin wrappers over user32. Elsewhere a window belongs to
 * the thread that created it: posting appends to that thread's queue and
 * signals the thread's eventfd; the thread dispatches its queue, in post order,
 * when its loop calls platformDispatchMessages (the updater registers the fd
 * with JUCE's event loop; tests pump directly).
 *
 * The functions have C linkage: on Linux hidlink exports its copy of this layer
 * under these plain names, so that any client, in C or C++, creates the window
 * it hands to HID_SetCallback and receives the library's messages through it.
 * Compiles as C and as C++. */
#ifndef PLATFORM_WINDOW_H
#define PLATFORM_WINDOW_H

#include <stdint.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef _WIN32
#include <windows.h>
typedef HWND WindowHandle;
typedef HINSTANCE ModuleHandle;
/* A window procedure is the system's own: __stdcall on 32-bit Windows. */
#define PLATFORM_CALLBACK CALLBACK
#else
struct PlatformWindow; /* opaque; same tag as hidlink.h's HID_WINDOW */
typedef struct PlatformWindow* WindowHandle;
typedef void* ModuleHandle;
#define PLATFORM_CALLBACK
#endif

typedef uint32_t MessageCode;
typedef intptr_t (PLATFORM_CALLBACK* WindowProcedure) (WindowHandle window, MessageCode message, uintptr_t wParam,
                                                       intptr_t lParam);

#ifdef __cplusplus
constexpr MessageCode PLATFORM_WM_USER = 0x0400;
constexpr MessageCode PLATFORM_WM_DEVICECHANGE = 0x0219;
extern "C" {
#else
#define PLATFORM_WM_USER ((MessageCode) 0x0400)
#define PLATFORM_WM_DEVICECHANGE ((MessageCode) 0x0219)
#endif

/* A class must be registered (per module) before windows of it are created. */
bool platformRegisterClass (const char* className, ModuleHandle module, WindowProcedure procedure);
bool platformUnregisterClass (const char* className, ModuleHandle module);

/* Creates a hidden, disabled 10 x 10 top-level window owned by the calling thread. */
WindowHandle platformCreateHiddenWindow (const char* className, const char* title, ModuleHandle module);
/* Only the owning thread may destroy a window. Messages still queued for it are dropped. */
bool platformDestroyWindow (WindowHandle window);

/* Queues a message for the window's thread; false (and nothing queued) when the
 * window does not exist (any more). */
bool platformPostMessage (WindowHandle window, MessageCode message, uintptr_t wParam, intptr_t lParam);

intptr_t platformDefaultWindowProcedure (WindowHandle window, MessageCode message, uintptr_t wParam, intptr_t lParam);

/* The module handle of the running program (GetModuleHandle(nullptr) on Windows). */
ModuleHandle platformProgramModule (void);

#ifndef _WIN32
/* The calling thread's message-queue eventfd, created on first use; readable
 * while messages are queued for the thread's windows. */
int platformThreadMessageFd (void);
/* Dispatches every message queued for the calling thread's windows, in post
 * order, to their window procedures; returns how many were dispatched. */
int platformDispatchMessages (void);
/* Waits up to timeoutMs for a message for the calling thread; true when one is queued. */
bool platformWaitForMessage (int timeoutMs);
#endif

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_WINDOW_H */
