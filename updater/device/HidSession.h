#pragma once

#include <platform_window.h>

#include <vector>

class HidUtil;

// hidlink's one client in a process that updates several controllers at once:
// it initialises the library, owns the one hidden window that the library
// posts to, and hands each message to every bridge that joined it (each takes
// only its own HID number's). The library keeps a single client, so one
// session stands in for the HidUtil that a single bridge opens itself; the
// two never stand side by side.
//
// Everything runs on the thread that opened it (the message thread).
class HidSession final
{
public:
    HidSession() = default;
    ~HidSession();

    // False when a session or a bridge of its own is open already, or when no
    // window can be made; whatever was taken is released again.
    bool open();
    // Stops and finalises hidlink, then destroys the window. Bridges still
    // joined are left behind: they find no device and write nothing.
    void close();
    bool isOpen() const noexcept { return window != nullptr; }

    WindowHandle getWindow() const noexcept { return window; }

    // The HID numbers that hidlink announced as arrived since the last call,
    // in the order told.
    std::vector<int> takeArrivals();

    static HidSession* current;

private:
    friend class HidUtil;

    void join (HidUtil* bridge);
    void leave (HidUtil* bridge);
    void dispatch (MessageCode message, uintptr_t wParam);

    ModuleHandle instance = nullptr;
    WindowHandle window = nullptr;
    std::vector<HidUtil*> bridges;
    std::vector<int> arrivals;

    HidSession (const HidSession&) = delete;
    HidSession& operator= (const HidSession&) = delete;
};
