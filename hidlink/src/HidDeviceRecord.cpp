// Opening a device interface into a HidDevice record, building its report
// buffers and value records, and releasing it again.
#include "HidDeviceRecord.h"

#include <algorithm>
#include <new>
#include <utility>

namespace
{

uint16_t ValueByteSize (const hidos::HidValueCaps& caps)
{
    // Total bits of every field in the value, rounded up to whole bytes: BitSize 12 with
    // ReportCount 3 gives 36 bits, and (36 + 7) / 8 is 5 bytes. The cap at 0xFFFF keeps the
    // narrowing cast from wrapping a huge size round to a small one.
    const uint32_t bits = static_cast<uint32_t> (caps.BitSize) * caps.ReportCount;
    return static_cast<uint16_t> (std::min<uint32_t> ((bits + 7) / 8, 0xFFFF));
}

// Fills only what input and output records share. dataLength is left to the caller, because the
// two directions compute it differently.
void BuildValueRecord (const hidos::HidValueCaps& caps, HidValueRecord& record)
{
    record.usagePage = caps.UsagePage;
    record.status = HIDP_STATUS_SUCCESS;
    record.reportId = caps.ReportID;
    record.usage = caps.Usage;
}

// Each pointer is nulled as it is released, so a second call finds nothing to do. CloseHidDevice
// relies on this, since it often runs again from the destructor.
void ReleaseHandles (HidDevice& device)
{
    if (device.handle != nullptr)
        hidos::CloseDeviceFile (std::exchange (device.handle, nullptr));

    if (device.preparsedData != nullptr)
        hidos::FreePreparsedData (std::exchange (device.preparsedData, nullptr));
}

} // namespace

//==============================================================================
HidDevice::~HidDevice()
{
    // The buffers would free themselves, but handle and preparsedData are raw pointers that need
    // an explicit release.
    CloseHidDevice (*this);
}

// The default member initialisers have already run here, so the assignment starts from an empty
// record and its closing step has nothing to release.
HidDevice::HidDevice (HidDevice&& other) noexcept
{
    *this = std::move (other);
}

HidDevice& HidDevice::operator= (HidDevice&& other) noexcept
{
    // Without this test a self-move would close the record and lose its contents.
    if (this == &other)
        return *this;

    // Whatever this record still holds must go first, or overwriting the raw pointers would leak
    // them.
    CloseHidDevice (*this);

    path = std::move (other.path);
    // A moved-from string has an unspecified value, so it is cleared to leave the source truly
    // empty.
    other.path.clear();
    // Nulling the source's pointer leaves one owner; otherwise the source's destructor would close
    // the handle that now belongs here.
    handle = std::exchange (other.handle, nullptr);
    present = std::exchange (other.present, 0);
    audioGuid1 = std::exchange (other.audioGuid1, hidos::Guid {});
    audioGuid2 = std::exchange (other.audioGuid2, hidos::Guid {});
    audioRepeated = std::exchange (other.audioRepeated, 0);
    std::copy (std::begin (other.audioName1), std::end (other.audioName1), audioName1);
    std::copy (std::begin (other.audioName2), std::end (other.audioName2), audioName2);
    other.audioName1[0] = 0;
    other.audioName2[0] = 0;
    preparsedData = std::exchange (other.preparsedData, nullptr);
    caps = std::exchange (other.caps, hidos::HidCaps {});
    attributes = std::exchange (other.attributes, hidos::HidAttributes {});
    inputReport = std::move (other.inputReport);
    inputValues = std::move (other.inputValues);
    // The count drops to zero together with the array, so a loop over the source never indexes a
    // null pointer.
    inputValueCount = std::exchange (other.inputValueCount, 0u);
    inputValueCaps = std::move (other.inputValueCaps);
    outputReport = std::move (other.outputReport);
    outputValues = std::move (other.outputValues);
    outputValueCount = std::exchange (other.outputValueCount, 0u);
    outputValueCaps = std::move (other.outputValueCaps);
    return *this;
}

//==============================================================================
bool LoadValueRecords (HidDevice& device)
{
    // Needs caps and preparsedData to be filled in already. Allocation failure returns false and
    // leaves the buffers built so far in the record; OpenHidDevice then closes it.
    device.inputReport.reset (new (std::nothrow) uint8_t[INPUT_REPORT_BUFFER_SIZE] {});

    if (device.inputReport == nullptr)
        return false;

    const uint16_t inputCapsCount = device.caps.NumberInputValueCaps;
    // At least one element is allocated, so a device without input values still passes a pointer
    // to real storage below.
    device.inputValueCaps.reset (new (std::nothrow) hidos::HidValueCaps[std::max<uint16_t> (inputCapsCount, 1)] {});

    if (device.inputValueCaps == nullptr)
        return false;

    uint16_t fetched = inputCapsCount;
    hidos::GetValueCaps (hidos::ReportType::input, device.inputValueCaps.get(), fetched, device.preparsedData);

    // The records have room for MAX_INPUT_VALUES; further capabilities are not
    // used by anything and are left out rather than written past the array.
    device.inputValueCount = std::min<uint32_t> (inputCapsCount, MAX_INPUT_VALUES);
    device.inputValues.reset (new (std::nothrow) HidValueRecord[MAX_INPUT_VALUES] {});

    if (device.inputValues == nullptr)
        return false;

    // One 16-bit field takes 2 bytes and gets dataLength 3; from 2040 bits on, the length stays at
    // 256.
    for (uint32_t i = 0; i < device.inputValueCount; ++i)
    {
        auto& record = device.inputValues[i];
        BuildValueRecord (device.inputValueCaps[i], record);
        // The byte after the value travels with it; HID_Input hands out no more
        // than the data area holds.
        record.dataLength = static_cast<uint16_t> (std::min<uint32_t> (ValueByteSize (device.inputValueCaps[i]) + 1u, VALUE_DATA_SIZE));
    }

    const uint16_t outputLength = device.caps.OutputReportByteLength;
    // Sized from the device's own report length, unlike the fixed-size input buffer.
    device.outputReport.reset (new (std::nothrow) uint8_t[std::max<uint16_t> (outputLength, 1)] {});

    if (device.outputReport == nullptr)
        return false;

    const uint16_t outputCapsCount = device.caps.NumberOutputValueCaps;
    device.outputValueCaps.reset (new (std::nothrow) hidos::HidValueCaps[std::max<uint16_t> (outputCapsCount, 1)] {});

    if (device.outputValueCaps == nullptr)
        return false;

    fetched = outputCapsCount;
    hidos::GetValueCaps (hidos::ReportType::output, device.outputValueCaps.get(), fetched, device.preparsedData);
    // No limit like MAX_INPUT_VALUES is needed, because both output arrays are sized from this
    // same count.
    device.outputValueCount = outputCapsCount;
    device.outputValues.reset (new (std::nothrow) HidValueRecord[std::max<uint16_t> (outputCapsCount, 1)] {});

    if (device.outputValues == nullptr)
        return false;

    for (uint32_t i = 0; i < device.outputValueCount; ++i)
    {
        auto& record = device.outputValues[i];
        BuildValueRecord (device.outputValueCaps[i], record);
        // No extra byte here: one 16-bit field gives 2, where an input record would say 3.
        record.dataLength = ValueByteSize (device.outputValueCaps[i]);
    }

    return true;
}

bool OpenHidDevice (const std::string& path, bool read, bool write, bool overlapped, bool exclusive, HidDevice& device)
{
    // Clears device.path before path is copied, so path must not refer to that same string. Every
    // failure below also leaves the record closed, with present at 0.
    CloseHidDevice (device);

    try
    {
        device.path = path;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    device.present = 1;

    hidos::OpenOptions options;
    options.read = read;
    options.write = write;
    options.exclusive = exclusive;

    device.handle = hidos::OpenDeviceFile (device.path.c_str(), options);

    if (device.handle == nullptr)
    {
        CloseHidDevice (device);
        return false;
    }

    device.preparsedData = hidos::GetPreparsedData (device.handle);

    // The order matters: GetCaps reads the preparsed data, and LoadValueRecords sizes its arrays
    // from the caps. The first failure skips the rest.
    if (device.preparsedData == nullptr
        || ! hidos::GetAttributes (device.handle, device.attributes)
        || ! hidos::GetCaps (device.preparsedData, device.caps)
        || ! LoadValueRecords (device))
    {
        CloseHidDevice (device);
        return false;
    }

    if (overlapped)
    {
        // The HID queries above ran on a plain handle; reads need an overlapped one.
        hidos::CloseDeviceFile (std::exchange (device.handle, nullptr));
        // Only the handle is replaced; access options, preparsed data, caps and buffers carry over
        // from the first opening.
        options.overlapped = true;
        device.handle = hidos::OpenDeviceFile (device.path.c_str(), options);

        if (device.handle == nullptr)
        {
            CloseHidDevice (device);
            return false;
        }
    }

    return true;
}

// Can be repeated on an empty record. The audio fields keep their contents; ClearAudioFields in
// the device table resets them.
void CloseHidDevice (HidDevice& device)
{
    ReleaseHandles (device);
    device.path.clear();
    device.present = 0;
    device.caps = {};
    device.attributes = {};
    device.inputReport.reset();
    device.inputValues.reset();
    device.inputValueCount = 0;
    device.inputValueCaps.reset();
    device.outputReport.reset();
    device.outputValues.reset();
    device.outputValueCount = 0;
    device.outputValueCaps.reset();
}

void FreeDeviceArray (std::vector<HidDevice>& devices)
{
    for (auto& device : devices)
        CloseHidDevice (device);

    // The destructors run here and close each record again, which by now does nothing.
    devices.clear();
}
