#include "HidSession.h"

#include "HidUtil.h"

#include <hidlink.h>

#include <algorithm>

HidSession* HidSession::current = nullptr;

HidSession::~HidSession()
{
    close();
}

bool HidSession::open()
{
    if (current != nullptr || HidUtil::current != nullptr)
        return false;

    current = this;
    instance = platformProgramModule();

    if (instance == nullptr)
    {
        close();
        return false;
    }

    // The bridges' window class and procedure: a message reaches the session
    // through it as it reaches a bridge of its own.
    platformRegisterClass (HID_WINDOW_CLASS, instance, HidUtil::windowProcedure);
    window = platformCreateHiddenWindow (HID_WINDOW_CLASS, HID_WINDOW_CLASS, instance);

    if (window == nullptr)
    {
        close();
        return false;
    }

    HID_Initialize (instance);
    HID_SetCallback (window, HID_MSG_INPUT, HID_MSG_ARRIVED, HID_MSG_REMOVED);
    HID_Start();
    return true;
}

void HidSession::close()
{
    for (auto* bridge : std::vector<HidUtil*> (bridges))
        bridge->close();

    bridges.clear();
    arrivals.clear();

    if (window != nullptr)
    {
        // hidlink's readers have ended and nothing more is posted once these return.
        HID_Stop();
        HID_SetCallback (nullptr, 0, 0, 0);
        HID_Finalize();
        platformDestroyWindow (window);
        window = nullptr;
    }

    if (instance != nullptr)
    {
        platformUnregisterClass (HID_WINDOW_CLASS, instance);
        instance = nullptr;
    }

    if (current == this)
        current = nullptr;
}

std::vector<int> HidSession::takeArrivals()
{
    std::vector<int> taken;
    taken.swap (arrivals);
    return taken;
}

void HidSession::join (HidUtil* bridge)
{
    if (std::find (bridges.begin(), bridges.end(), bridge) == bridges.end())
        bridges.push_back (bridge);
}

void HidSession::leave (HidUtil* bridge)
{
    bridges.erase (std::remove (bridges.begin(), bridges.end(), bridge), bridges.end());
}

void HidSession::dispatch (MessageCode message, uintptr_t wParam)
{
    if (message == HID_MSG_ARRIVED)
        arrivals.push_back (static_cast<int> (wParam));

    // A bridge's handler may close a bridge; each one still joined gets the message.
    for (auto* bridge : std::vector<HidUtil*> (bridges))
        if (std::find (bridges.begin(), bridges.end(), bridge) != bridges.end())
            bridge->handleMessage (message, wParam);
}
