#pragma once

#include "HidHandler.h"

#include <platform_window.h>

#include <atomic>
#include <cstdint>

class HidSession;

// Message codes the bridge registers with hidlink; wParam is the HID number.
constexpr MessageCode HID_MSG_REMOVED = PLATFORM_WM_USER + 1;
constexpr MessageCode HID_MSG_ARRIVED = PLATFORM_WM_USER + 2;
constexpr MessageCode HID_MSG_INPUT = PLATFORM_WM_USER + 3;

// Class and title of the hidden window that receives hidlink's messages.
constexpr const char* HID_WINDOW_CLASS = "HID_WINDOW_CALLBACK";

// Room HID_EnumHIDno needs for its answer.
constexpr int HID_NUMBER_COUNT = 128;

// The device type hidlink reports for a model's controller; 0 (matched by no
// device) for model 0 and for any code outside 0 to 3.
int deviceTypeForModel (int model);

// Owns hidlink's lifetime and the hidden window its messages arrive at, and
// keeps the HID number of the one controller in use. One may be open per
// process; its window procedure reaches it through `current`. Where several
// controllers are updated at once, bridges join a HidSession instead, which
// owns the library and the window for all of them.
// Every operation runs on the thread that opened it (the message thread),
// except writeOutput and readDevicePath, which the transfer thread calls.
class HidUtil
{
public:
    HidUtil() = default;
    virtual ~HidUtil();

    // False when another HidUtil is open or no window can be created; whatever
    // was taken is released again. With onlyHidNo >= 0 findDevice considers
    // that HID number alone.
    bool open (HidHandler* owner, int model, int onlyHidNo = -1);
    // Joins the open session as one of its bridges, taking only the HID
    // number given (0 or more); false when the session is not open.
    bool open (HidSession& session, HidHandler* owner, int model, int onlyHidNo);
    // Stops and finalises hidlink and destroys the window (a bridge of a
    // session leaves it instead); harmless when closed.
    void close();

    // True when a device of the model is in use (the one in use stays in use).
    bool findDevice();
    // True when there was a device in use.
    bool forgetDevice();
    // The system's path of the device in use into path (size bytes, with its
    // terminating zero); false when none is in use or the path does not fit.
    // Callable from any thread.
    bool readDevicePath (char* path, unsigned int size) const;
    // The firmware version number of a device of the model, 0 when none is in use.
    int readFirmwareVersion();
    // Copies the device's latest input data; bytes read, 0 on any failure.
    int readInput (uint8_t* buffer, int length);
    bool writeOutput (const uint8_t* data, int length);

    int getHidNo() const { return hidNo; }
    WindowHandle getWindow() const { return window; }

    static HidUtil* current;

private:
    friend class HidSession;

    static intptr_t PLATFORM_CALLBACK windowProcedure (WindowHandle window, MessageCode message, uintptr_t wParam, intptr_t lParam);
    void handleMessage (MessageCode message, uintptr_t wParam);

    HidHandler* owner = nullptr;
    // The session joined; null for a bridge of its own.
    HidSession* session = nullptr;
    int model = 0;
    int onlyHidNo = -1;
    ModuleHandle instance = nullptr;
    WindowHandle window = nullptr;
    // Written on the message thread, read on the transfer thread.
    std::atomic<int> hidNo { -1 };

    HidUtil (const HidUtil&) = delete;
    HidUtil& operator= (const HidUtil&) = delete;
};
