// Hidden windows and posted messages, shared by hidlink and the updater.
//
// On Windows these are thin wrappers over user32. Elsewhere a window belongs to
// the thread that created it: posting appends to that thread's queue and
// signals the thread's eventfd; the thread dispatches its queue, in post order,
// when its loop calls platformDispatchMessages (the updater registers the fd
// with JUCE's event loop; tests pump directly).
#pragma once

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
using WindowHandle = HWND;
using ModuleHandle = HINSTANCE;
#else
struct PlatformWindow;                 // opaque; same tag as hidlink.h's HID_WINDOW
using WindowHandle = PlatformWindow*;
using ModuleHandle = void*;
#endif

using MessageCode = uint32_t;
using WindowProcedure = intptr_t (*) (WindowHandle window, MessageCode message, uintptr_t wParam, intptr_t lParam);

constexpr MessageCode PLATFORM_WM_USER = 0x0400;
constexpr MessageCode PLATFORM_WM_DEVICECHANGE = 0x0219;

// A class must be registered (per module) before windows of it are created.
bool platformRegisterClass (const char* className, ModuleHandle module, WindowProcedure procedure);
bool platformUnregisterClass (const char* className, ModuleHandle module);

// Creates a hidden, disabled 10 x 10 top-level window owned by the calling thread.
WindowHandle platformCreateHiddenWindow (const char* className, const char* title, ModuleHandle module);
// Only the owning thread may destroy a window. Messages still queued for it are dropped.
bool platformDestroyWindow (WindowHandle window);

// Queues a message for the window's thread; false (and nothing queued) when the
// window does not exist (any more).
bool platformPostMessage (WindowHandle window, MessageCode message, uintptr_t wParam, intptr_t lParam);

intptr_t platformDefaultWindowProcedure (WindowHandle window, MessageCode message, uintptr_t wParam, intptr_t lParam);

// The module handle of the running program (GetModuleHandle(nullptr) on Windows).
ModuleHandle platformProgramModule();

#ifndef _WIN32
// The calling thread's message-queue eventfd, created on first use; readable
// while messages are queued for the thread's windows.
int platformThreadMessageFd();
// Dispatches every message queued for the calling thread's windows, in post
// order, to their window procedures; returns how many were dispatched.
int platformDispatchMessages();
// Waits up to timeoutMs for a message for the calling thread; true when one is queued.
bool platformWaitForMessage (int timeoutMs);

// For a shared library that carries its own copy of this layer, called when it
// is unloaded, once none of its threads runs: frees the copy's windows, classes
// and queues. Its name is outside the platform prefix so that it never leaves
// the library and a call always reaches the library's own copy.
void windowLayerReleaseAtUnload();
#endif
