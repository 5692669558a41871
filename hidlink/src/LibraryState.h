// The library's one state per process: the device tables, the reader slots
// and the client registration. Every concern of the library works on it; it
// calls none of them. Everything here is internal; clients see only hidlink.h.
#pragma once

#include "HidDeviceRecord.h"
#include "hidlink.h"
#include "os_services.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

constexpr int MAX_HID_DEVICES = 128;
constexpr int DEVICE_TYPE_NONE = -1;

constexpr int INPUT_DATA_BYTES = 54;
constexpr uint32_t READER_POLL_MS = 1000;

constexpr const char* INSTANCE_MUTEX_NAME = "Global\\VADIREDO";
constexpr const char* LIBRARY_WINDOW_CLASS = "HIDCOM";
constexpr const char* LIBRARY_WINDOW_TITLE = "HIDComunication";

struct ReaderSlot
{
    // Opened for overlapped reading, separately from the deviceList entry.
    // Replaced and released only under inputLock, so HID_Input never sees a
    // record being torn down.
    HidDevice device;
    std::atomic<int> stopRequested { 0 };
    std::thread thread;
    int hidNo = 0;
    // The completion record and event of the slot's reads. Created before the
    // thread starts and destroyed after it ended, so that a stopper can wake the
    // reader and a pending read never outlives its record.
    hidos::OverlappedRead* readOperation = nullptr;
    // Guards the input data between PublishInput and HID_Input.
    std::mutex inputLock;
};

struct LibraryState
{
    // Guards the device tables: deviceList, deviceTypes, previousDeviceTypes and
    // the slots' threads. Rescans hold it throughout, so they never overlap each
    // other or a reader of the tables. Never held while waiting for the client.
    std::mutex tableLock;

    hidos::InstanceLock* instanceMutex = nullptr;
    hidos::HidModule* hidModule = nullptr;
    HID_INSTANCE clientInstance = nullptr;
    int windowCreated = 0;
    WindowHandle libraryWindow = nullptr;
    hidos::NotificationRegistration* notificationHandle = nullptr;

    std::atomic<int> started { 0 };
    std::atomic<WindowHandle> clientWindow { nullptr };
    std::atomic<uint32_t> inputMessage { 0 };
    std::atomic<uint32_t> arrivalMessage { 0 };
    std::atomic<uint32_t> removalMessage { 0 };

    std::vector<HidDevice> deviceList;
    bool deviceListExists = false;
    int deviceTypes[MAX_HID_DEVICES];
    int previousDeviceTypes[MAX_HID_DEVICES];
    ReaderSlot readerSlots[MAX_HID_DEVICES];

    LibraryState();
};

// Created on first use. Never destroyed on Windows, where reader threads may
// outlive an unload without HID_Finalize; elsewhere a shared library frees it
// when it is unloaded, after FinalizeAtUnload.
LibraryState& libraryState();
void ReleaseLibraryStateAtUnload();

// Created on first use. Never destroyed on Windows, where reader threads may
// outlive an unload without HID_Finalize; elsewhere a shared library frees it
// when it is unloaded, after FinalizeAtUnload.
LibraryState& libraryState();
void ReleaseLibraryStateAtUnload();
