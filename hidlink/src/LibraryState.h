// The library's one state per process: device records, the device tables,
// the reader slots and the client registration, with the routines that the
// concerns of the library share. Everything here is internal; clients see
// only hidlink.h.
#pragma once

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

constexpr int INPUT_REPORT_BUFFER_SIZE = 256;
constexpr int MAX_INPUT_VALUES = 64;
constexpr int VALUE_DATA_SIZE = 256;
constexpr uint32_t HIDP_STATUS_SUCCESS = 0x00110000;

constexpr int INPUT_DATA_BYTES = 54;
constexpr uint32_t READER_POLL_MS = 1000;

constexpr const char* INSTANCE_MUTEX_NAME = "Global\\VADIREDO";
constexpr const char* LIBRARY_WINDOW_CLASS = "HIDCOM";
constexpr const char* LIBRARY_WINDOW_TITLE = "HIDComunication";

//==============================================================================
struct HidValueRecord
{
    uint16_t usagePage = 0;
    uint32_t status = 0;
    uint32_t reportId = 0;
    uint16_t usage = 0;
    uint8_t data[VALUE_DATA_SIZE] = {};
    uint16_t dataLength = 0;
};

// One open device interface. Owns its path, handle, preparsed data and buffers;
// CloseHidDevice releases them all, and so does destruction. Moving a record
// hands everything over and leaves the source empty.
struct HidDevice
{
    HidDevice() = default;
    ~HidDevice();
    HidDevice (HidDevice&& other) noexcept;
    HidDevice& operator= (HidDevice&& other) noexcept;
    HidDevice (const HidDevice&) = delete;
    HidDevice& operator= (const HidDevice&) = delete;

    std::string path;
    hidos::DeviceFile* handle = nullptr;
    int present = 0;
    hidos::Guid audioGuid1 = {};
    hidos::Guid audioGuid2 = {};
    int audioRepeated = 0;
    char audioName1[1024] = {};
    char audioName2[1024] = {};
    hidos::PreparsedData* preparsedData = nullptr;
    hidos::HidCaps caps = {};
    hidos::HidAttributes attributes = {};
    std::unique_ptr<uint8_t[]> inputReport;
    std::unique_ptr<HidValueRecord[]> inputValues;
    uint32_t inputValueCount = 0;
    std::unique_ptr<hidos::HidValueCaps[]> inputValueCaps;
    std::unique_ptr<uint8_t[]> outputReport;
    std::unique_ptr<HidValueRecord[]> outputValues;
    uint32_t outputValueCount = 0;
    std::unique_ptr<hidos::HidValueCaps[]> outputValueCaps;
};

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

    // Run after a rescan that changed the list, once its audio fields are
    // cleared; set by the audio association when it is part of the library.
    void (*associateAudioDevices)() = nullptr;

    LibraryState();
};

// Created on first use. Never destroyed on Windows, where reader threads may
// outlive an unload without HID_Finalize; elsewhere a shared library frees it
// when it is unloaded, after FinalizeAtUnload.
LibraryState& libraryState();
void ReleaseLibraryStateAtUnload();

//==============================================================================
// Device records.
bool OpenHidDevice (const std::string& path, bool read, bool write, bool overlapped, bool exclusive, HidDevice& device);
bool LoadValueRecords (HidDevice& device);
void CloseHidDevice (HidDevice& device);
void FreeDeviceArray (std::vector<HidDevice>& devices);

// Enumeration and the tables; the callers hold tableLock.
int DeviceTypeForPath (const std::string& path);
bool EnumerateHidDevices (std::vector<HidDevice>& devices);
void RescanDevices();

// Reader slots; the callers hold tableLock.
bool StartReaderSlot (int hidNo);
void StopReaderSlot (ReaderSlot& slot);
bool SlotHasThread (const ReaderSlot& slot);

// Device changes.
intptr_t LibraryWindowProcedure (WindowHandle window, MessageCode message, uintptr_t wParam, intptr_t lParam);
void RegisterForUsbNotifications();
void PostDeviceChanges();

// Finalisation when the library is unloaded without HID_Finalize.
void FinalizeAtUnload();
