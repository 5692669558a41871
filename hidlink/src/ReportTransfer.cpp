// Report input and output: one reader thread per open device keeps an
// overlapped read outstanding and announces changed input; HID_Input hands the
// latest input data out; HID_Write sends one output report through a handle
// of its own.
#include "ReportTransfer.h"

#include "HidDeviceRecord.h"
#include "LibraryState.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

namespace
{

uint32_t InputReadLength (const HidDevice& device)
{
    // Reads never fill the buffer past its end, whatever the device claims.
    return std::min<uint32_t> (device.caps.InputReportByteLength, INPUT_REPORT_BUFFER_SIZE);
}

bool StartRead (ReaderSlot& slot, hidos::OverlappedRead* operation)
{
    const auto started = hidos::StartRead (slot.device.handle, slot.device.inputReport.get(),
                                           InputReadLength (slot.device), operation);

    if (started == hidos::ReadStart::complete)
    {
        // The wait that follows must end at once.
        hidos::SignalRead (operation);
        return true;
    }

    return started == hidos::ReadStart::pending;
}

void PublishInput (ReaderSlot& slot, int hidNo)
{
    bool changed = false;

    {
        std::lock_guard<std::mutex> guard (slot.inputLock);
        uint8_t* const data = slot.device.inputValues[0].data;
        uint8_t kept[INPUT_DATA_BYTES];
        std::memcpy (kept, data, INPUT_DATA_BYTES);
        // Byte 0 of the report is its id, which the client never sees.
        std::memcpy (data, slot.device.inputReport.get() + 1, INPUT_DATA_BYTES);
        changed = std::memcmp (kept, data, INPUT_DATA_BYTES) != 0;
    }

    if (! changed)
        return;

    auto& state = libraryState();
    const WindowHandle window = state.clientWindow.load();

    if (window != nullptr)
        hidos::PostMessageTo (window, state.inputMessage.load(), static_cast<uintptr_t> (hidNo), 0);
}

void RunReader (ReaderSlot* slot)
{
    hidos::OverlappedRead* const operation = slot->readOperation;

    if (operation == nullptr)
        return;

    while (StartRead (*slot, operation))
    {
        while (slot->stopRequested == 0)
            if (hidos::WaitForRead (operation, READER_POLL_MS))
                break;

        if (slot->stopRequested != 0)
            break;

        PublishInput (*slot, slot->hidNo);

        if (slot->stopRequested != 0)
            break;
    }

    // The slot's buffer and record are released once this thread has ended;
    // no read may still refer to them then.
    hidos::RetireRead (slot->device.handle, operation);
}

} // namespace

//==============================================================================
bool SlotHasThread (const ReaderSlot& slot)
{
    return slot.thread.joinable();
}

bool StartReaderSlot (int hidNo)
{
    auto& state = libraryState();
    auto& slot = state.readerSlots[hidNo];

    if (SlotHasThread (slot) || hidNo >= static_cast<int> (state.deviceList.size()))
        return false;

    HidDevice opened;

    if (! OpenHidDevice (state.deviceList[static_cast<size_t> (hidNo)].path, true, false, true, false, opened))
        return false;

    {
        std::lock_guard<std::mutex> guard (slot.inputLock);
        slot.device = std::move (opened);
    }

    slot.hidNo = hidNo;
    slot.stopRequested = 0;
    // A missing event ends the reader at once: the device stays listed but silent.
    slot.readOperation = hidos::CreateOverlappedRead();

    try
    {
        slot.thread = std::thread (RunReader, &slot);
    }
    catch (const std::system_error&)
    {
        if (slot.readOperation != nullptr)
            hidos::DestroyOverlappedRead (std::exchange (slot.readOperation, nullptr));

        std::lock_guard<std::mutex> guard (slot.inputLock);
        CloseHidDevice (slot.device);
        return false;
    }

    return true;
}

void StopReaderSlot (ReaderSlot& slot)
{
    if (! SlotHasThread (slot))
        return;

    slot.stopRequested = 1;

    // Wakes a reader that waits for a report that may never come, instead of
    // letting it find the request only at its next poll.
    if (slot.readOperation != nullptr)
        hidos::SignalRead (slot.readOperation);

    slot.thread.join();

    if (slot.readOperation != nullptr)
        hidos::DestroyOverlappedRead (std::exchange (slot.readOperation, nullptr));

    std::lock_guard<std::mutex> guard (slot.inputLock);
    CloseHidDevice (slot.device);
}

//==============================================================================
void HIDLINK_CALL HID_Input (int hidNo, unsigned char* buffer, int* length)
{
    if (length == nullptr)
        return;

    *length = 0;

    if (hidNo < 0 || hidNo >= MAX_HID_DEVICES || buffer == nullptr)
        return;

    auto& slot = libraryState().readerSlots[hidNo];
    std::lock_guard<std::mutex> guard (slot.inputLock);

    if (slot.device.inputValues == nullptr)
        return;

    const auto& record = slot.device.inputValues[0];
    std::memcpy (buffer, record.data, record.dataLength);
    *length = record.dataLength;
}

int HIDLINK_CALL HID_Write (int hidNo, const unsigned char* reportData, unsigned int length)
{
    std::string path;
    uint32_t reportLength = 0;

    {
        auto& state = libraryState();
        std::lock_guard<std::mutex> guard (state.tableLock);

        if (! state.deviceListExists || hidNo < 0 || hidNo >= MAX_HID_DEVICES
            || static_cast<size_t> (hidNo) >= state.deviceList.size()
            || state.deviceTypes[hidNo] == DEVICE_TYPE_NONE)
            return 0;

        const auto& entry = state.deviceList[static_cast<size_t> (hidNo)];

        if (entry.present == 0)
            return 0;

        try
        {
            path = entry.path;
        }
        catch (const std::bad_alloc&)
        {
            return 0;
        }

        // A device's capabilities never change while it is listed: the list
        // entry answers for them, and the write opens nothing but its handle.
        reportLength = entry.caps.OutputReportByteLength;
    }

    // Report id plus the caller's bytes must fit the device's output report;
    // a longer request is refused rather than cut.
    if (reportLength == 0 || length > reportLength - 1 || (length > 0 && reportData == nullptr))
        return 0;

    // The open, write and release run without the table lock: a slow device
    // must not hold up rescans, and the handle is this call's own.
    hidos::OpenOptions options;
    options.write = true;
    hidos::DeviceFile* const handle = hidos::OpenDeviceFile (path.c_str(), options);

    if (handle == nullptr)
        return 0;

    uint8_t shortReport[INPUT_REPORT_BUFFER_SIZE] = {};
    std::vector<uint8_t> longReport;
    uint8_t* report = shortReport;

    if (reportLength > sizeof (shortReport))
    {
        try
        {
            longReport.assign (reportLength, 0);
        }
        catch (const std::bad_alloc&)
        {
            hidos::CloseDeviceFile (handle);
            return 0;
        }

        report = longReport.data();
    }

    if (length > 0)
        std::memcpy (report + 1, reportData, length);

    uint32_t written = 0;
    const bool success = hidos::WriteReport (handle, report, reportLength, written) && written == reportLength;
    hidos::CloseDeviceFile (handle);
    return success ? 1 : 0;
}
