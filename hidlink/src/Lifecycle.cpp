// The library's lifetime: the single-client lock, the hidden library window,
// starting and stopping the readers, and the clean-up when the library is
// unloaded without HID_Finalize.
#include "Lifecycle.h"

#include "DeviceChanges.h"
#include "DeviceTable.h"
#include "LibraryState.h"
#include "ReportTransfer.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace
{

void StopAllLocked (LibraryState& state)
{
    for (auto& slot : state.readerSlots)
        StopReaderSlot (slot);

    FreeDeviceArray (state.deviceList);
    state.deviceListExists = false;
    state.started = 0;
}

} // namespace

//==============================================================================
// The window, its notification registration, the HID module reference and the
// window class, released as finalisation releases them.
static void ReleaseLibraryWindow (LibraryState& state)
{
    if (state.windowCreated != 0)
    {
        platformDestroyWindow (std::exchange (state.libraryWindow, nullptr));

        if (state.notificationHandle != nullptr)
            hidos::UnregisterNotifications (std::exchange (state.notificationHandle, nullptr));

        if (state.hidModule != nullptr)
            hidos::FreeHidModule (std::exchange (state.hidModule, nullptr));

        state.windowCreated = 0;
    }

    platformUnregisterClass (LIBRARY_WINDOW_CLASS, state.clientInstance);
}

static void ReleaseInstanceLock (LibraryState& state)
{
    if (state.instanceMutex != nullptr)
        hidos::CloseInstanceLock (std::exchange (state.instanceMutex, nullptr));
}

//==============================================================================
// Unloading runs this instead of HID_Finalize, and releases everything, above
// all the single-client lock, so that the next client can initialise.
//
// On Windows it must not wait for reader threads (a thread's end needs the
// loader's lock, which the unload holds), so running readers are told to stop
// and left with their slots intact; a reader's record holds a reference on
// the library, so they only ever run in code that stays loaded. Elsewhere a
// thread's end needs no lock of the loader and a reader ends as soon as its
// wait is woken, so the unload waits for every reader: the code they run is
// unmapped right after.
void FinalizeAtUnload()
{
    auto& state = libraryState();
    std::unique_lock<std::mutex> guard (state.tableLock, std::try_to_lock);

    if (guard.owns_lock())
    {
        state.clientWindow = nullptr;

        for (auto& slot : state.readerSlots)
            StopReaderAtUnload (slot);

        FreeDeviceArray (state.deviceList);
        state.deviceListExists = false;

        ReleaseLibraryWindow (state);
    }

    ReleaseInstanceLock (state);
}

//==============================================================================
int HIDLINK_CALL HID_Initialize (HID_INSTANCE instance)
{
    auto& state = libraryState();

    // Held by another client, in this process or another one.
    if (hidos::InstanceLockExists (INSTANCE_MUTEX_NAME))
        return 0;

    // A handle kept from an attempt that lost the race owns nothing; replace it.
    if (state.instanceMutex != nullptr)
        hidos::CloseInstanceLock (std::exchange (state.instanceMutex, nullptr));

    state.instanceMutex = hidos::CreateInstanceLock (INSTANCE_MUTEX_NAME);

    if (state.instanceMutex == nullptr || ! hidos::TryAcquireInstanceLock (state.instanceMutex))
        return 0;

    state.hidModule = hidos::LoadHidModule();

    if (state.hidModule == nullptr)
    {
        hidos::CloseInstanceLock (std::exchange (state.instanceMutex, nullptr));
        return 0;
    }

    state.clientWindow = nullptr;
    state.inputMessage = 0;
    state.arrivalMessage = 0;
    state.removalMessage = 0;
    state.clientInstance = instance;

    state.windowCreated = 1;
    platformRegisterClass (LIBRARY_WINDOW_CLASS, instance, LibraryWindowProcedure);

    {
        std::lock_guard<std::mutex> guard (state.tableLock);
        state.started = 0;
        std::fill (std::begin (state.deviceTypes), std::end (state.deviceTypes), DEVICE_TYPE_NONE);

        // Readers started before initialisation are ended, not forgotten.
        for (auto& slot : state.readerSlots)
            StopReaderSlot (slot);

        RescanDevices();
    }

    state.libraryWindow = platformCreateHiddenWindow (LIBRARY_WINDOW_CLASS, LIBRARY_WINDOW_TITLE, instance);
    RegisterForUsbNotifications();
    return 1;
}

void HIDLINK_CALL HID_SetCallback (HID_WINDOW window, unsigned int inputMessage, unsigned int arrivalMessage,
                                   unsigned int removalMessage)
{
    auto& state = libraryState();
    state.inputMessage = inputMessage;
    state.arrivalMessage = arrivalMessage;
    state.removalMessage = removalMessage;
    state.clientWindow = window;
}

void HIDLINK_CALL HID_Start (void)
{
    auto& state = libraryState();
    std::lock_guard<std::mutex> guard (state.tableLock);
    RescanDevices();
    std::copy (std::begin (state.deviceTypes), std::end (state.deviceTypes), state.previousDeviceTypes);

    for (int hidNo = 0; hidNo < MAX_HID_DEVICES; ++hidNo)
        if (state.deviceTypes[hidNo] != DEVICE_TYPE_NONE && ! SlotHasThread (state.readerSlots[hidNo]))
            StartReaderSlot (hidNo);

    state.started = 1;
}

void HIDLINK_CALL HID_Stop (void)
{
    auto& state = libraryState();
    std::lock_guard<std::mutex> guard (state.tableLock);
    StopAllLocked (state);
}

void HIDLINK_CALL HID_Finalize (void)
{
    HID_Stop();

    auto& state = libraryState();

    ReleaseLibraryWindow (state);
    ReleaseInstanceLock (state);
}
