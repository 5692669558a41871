// One open HID interface and its value records, and the routines that open,
// fill and release them. Knows nothing of the library's tables.
#pragma once

#include "os_services.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr int VALUE_DATA_SIZE = 256;
constexpr int INPUT_REPORT_BUFFER_SIZE = 256;
constexpr int MAX_INPUT_VALUES = 64;
constexpr uint32_t HIDP_STATUS_SUCCESS = 0x00110000;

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

bool OpenHidDevice (const std::string& path, bool read, bool write, bool overlapped, bool exclusive, HidDevice& device);
bool LoadValueRecords (HidDevice& device);
void CloseHidDevice (HidDevice& device);
void FreeDeviceArray (std::vector<HidDevice>& devices);
