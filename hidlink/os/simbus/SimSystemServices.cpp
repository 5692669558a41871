// The system services of the simulated flavour that are not about one device:
// read events, notification registration, posted messages and the HID module
// reference. The single-client lock is the system's own, in linux/ and win32/.
#include "SimBusImpl.h"
#include "SimLibraryHold.h"

#include <new>

using kvxsim::SimBus;

// Carries no state: a non-null pointer is all that tells a loaded module from a failed load.
struct hidos::HidModule
{
};

namespace kvxsim
{

// Takes the bus lock, which is not recursive, so it must not be called with that lock held.
// RegisterUsbNotifications, which holds it already, asks busFaults directly.
bool busFaultFires (const char* kind)
{
    auto& impl = SimBus::instance().impl();
    std::lock_guard<std::mutex> guard (impl.lock);
    return impl.busFaults.consume (kind);
}

} // namespace kvxsim

namespace hidos
{

namespace
{

SimBus::Impl& bus()
{
    return SimBus::instance().impl();
}

} // namespace

//==============================================================================
OverlappedRead* CreateOverlappedRead()
{
    if (kvxsim::busFaultFires ("event"))
        return nullptr;

    auto* operation = new (std::nothrow) OverlappedRead();

    // The hold is taken only once the operation exists, so a failed allocation leaves no hold
    // behind that nobody would release.
    if (operation != nullptr)
        operation->libraryHold = kvxsim::holdLibraryForRead();

    return operation;
}

void DestroyOverlappedRead (OverlappedRead* operation)
{
    // Read out before the delete frees the operation, and released after it, so that the library
    // stays held while the operation is being destroyed.
    void* const hold = operation != nullptr ? operation->libraryHold : nullptr;
    delete operation;
    kvxsim::releaseLibraryAfterRead (hold);
}

bool WaitForRead (OverlappedRead* operation, uint32_t timeoutMs)
{
    // A null operation returns false at once, without waiting out the timeout.
    return operation != nullptr && operation->event.wait (timeoutMs);
}

void SignalRead (OverlappedRead* operation)
{
    if (operation != nullptr)
        operation->event.set();
}

//==============================================================================
NotificationRegistration* RegisterUsbNotifications (WindowHandle window)
{
    if (window == nullptr)
        return nullptr;

    auto& impl = bus();
    std::lock_guard<std::mutex> guard (impl.lock);

    // Every top-level window gets the node-change broadcasts, registered or not.
    impl.broadcastWindows.push_back (window);

    // Checked after the window has joined the broadcasts, so a window whose registration is
    // refused still hears of node changes, but not of arrivals and removals.
    if (impl.busFaults.consume ("register"))
        return nullptr;

    auto* registration = new (std::nothrow) NotificationRegistration { window };

    if (registration != nullptr)
        impl.registrations.insert (registration);

    return registration;
}

void UnregisterNotifications (NotificationRegistration* registration)
{
    if (registration == nullptr)
        return;

    auto& impl = bus();
    std::lock_guard<std::mutex> guard (impl.lock);

    // Only a pointer still in the set is deleted, so unregistering one that is already gone does
    // nothing. The window itself stays in broadcastWindows until a post to it fails.
    if (impl.registrations.erase (registration) != 0)
        delete registration;
}

bool PostMessageTo (WindowHandle window, MessageCode message, uintptr_t wParam, intptr_t lParam)
{
    return platformPostMessage (window, message, wParam, lParam);
}

//==============================================================================
HidModule* LoadHidModule()
{
    if (kvxsim::busFaultFires ("hid_module"))
        return nullptr;

    return new (std::nothrow) HidModule();
}

void FreeHidModule (HidModule* module)
{
    delete module;
}

void ReleaseServicesAtUnload()
{
    SimBus::releaseInstance();
}

} // namespace hidos
