// The system services of the simulated flavour that are not about one device:
// read events, notification registration, posted messages, the single-client
// lock and the HID module reference.
#include "SimBusImpl.h"

#ifdef _WIN32
#include "../win32/Win32Module.h"

#include <windows.h>
#else
#include "../host/AbstractSocketLock.h"

#include <unistd.h>
#endif

#include <cstring>
#include <new>
#include <string>

using kvxsim::SimBus;

struct hidos::InstanceLock
{
#ifdef _WIN32
    HANDLE mutex = nullptr;
    bool owned = false;
#else
    int descriptor = -1;
#endif
};

struct hidos::HidModule
{
};

namespace hidos
{

namespace
{

SimBus::Impl& bus()
{
    return SimBus::instance().impl();
}

bool busFaultFires (const char* kind)
{
    auto& impl = bus();
    std::lock_guard<std::mutex> guard (impl.lock);
    return impl.busFaults.consume (kind);
}

// The bus lives inside the process, so the process is the simulated machine:
// the lock is machine-wide for it, and simulated programs, test runs and
// demos side by side do not lock each other out.
std::string scopedLockName (const char* name)
{
#ifdef _WIN32
    // Mutex names may not hold a backslash after the namespace prefix, and
    // the simulated machine is the process: a local name will do.
    return std::string ("Local\\KVXSIM-") + std::to_string (GetCurrentProcessId()) + "-"
        + (std::strrchr (name, '\\') != nullptr ? std::strrchr (name, '\\') + 1 : name);
#else
    return std::string (name) + "@sim-" + std::to_string (getpid());
#endif
}

} // namespace

//==============================================================================
OverlappedRead* CreateOverlappedRead()
{
    if (busFaultFires ("event"))
        return nullptr;

    auto* operation = new (std::nothrow) OverlappedRead();

#ifdef _WIN32
    if (operation != nullptr)
        operation->libraryReference = win32::ReferenceLibraryModule();
#endif

    return operation;
}

void DestroyOverlappedRead (OverlappedRead* operation)
{
#ifdef _WIN32
    const HMODULE reference = operation != nullptr ? static_cast<HMODULE> (operation->libraryReference) : nullptr;
    delete operation;
    win32::ReleaseLibraryModule (reference);
#else
    delete operation;
#endif
}

bool WaitForRead (OverlappedRead* operation, uint32_t timeoutMs)
{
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

    if (impl.registrations.erase (registration) != 0)
        delete registration;
}

bool PostMessageTo (WindowHandle window, MessageCode message, uintptr_t wParam, intptr_t lParam)
{
    return platformPostMessage (window, message, wParam, lParam);
}

//==============================================================================
#ifdef _WIN32
bool InstanceLockExists (const char* name)
{
    if (name == nullptr)
        return false;

    const HANDLE existing = OpenMutexA (SYNCHRONIZE, FALSE, scopedLockName (name).c_str());

    if (existing == nullptr)
        return false;

    CloseHandle (existing);
    return true;
}

InstanceLock* CreateInstanceLock (const char* name)
{
    if (name == nullptr || busFaultFires ("instance_lock"))
        return nullptr;

    auto* lock = new (std::nothrow) InstanceLock();

    if (lock != nullptr)
    {
        lock->mutex = CreateMutexA (nullptr, TRUE, scopedLockName (name).c_str());
        lock->owned = lock->mutex != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
    }

    return lock;
}

bool TryAcquireInstanceLock (InstanceLock* lock)
{
    return lock != nullptr && lock->owned;
}

void CloseInstanceLock (InstanceLock* lock)
{
    if (lock == nullptr)
        return;

    if (lock->mutex != nullptr)
        CloseHandle (lock->mutex);

    delete lock;
}

#else
bool InstanceLockExists (const char* name)
{
    return name != nullptr && abstractNameInUse (scopedLockName (name));
}

InstanceLock* CreateInstanceLock (const char* name)
{
    if (name == nullptr || busFaultFires ("instance_lock"))
        return nullptr;

    auto* lock = new (std::nothrow) InstanceLock();

    if (lock != nullptr)
        lock->descriptor = bindAbstractName (scopedLockName (name));

    return lock;
}

bool TryAcquireInstanceLock (InstanceLock* lock)
{
    return lock != nullptr && lock->descriptor >= 0;
}

void CloseInstanceLock (InstanceLock* lock)
{
    if (lock == nullptr)
        return;

    releaseAbstractName (lock->descriptor);
    delete lock;
}

#endif

HidModule* LoadHidModule()
{
    if (busFaultFires ("hid_module"))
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
