// The device services on the simulated bus: interface enumeration, device
// files, the HID parser's answers, overlapped reads and writes.
#include "SimBusImpl.h"

#include <algorithm>
#include <cstring>
#include <new>

using kvxsim::SimBus;
using kvxsim::SimDevice;

namespace hidos
{

namespace
{

// {4D1E55B2-F16F-11CF-88CB-001111000030}
constexpr Guid hidInterfaceGuid = { 0x4D1E55B2, 0xF16F, 0x11CF, { 0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30 } };

constexpr uint16_t VENDOR_USAGE_PAGE = 0xFF00;
constexpr uint16_t INPUT_VALUE_USAGE = 0x01;
constexpr uint16_t OUTPUT_VALUE_USAGE = 0x02;

// The first service called creates the bus, since instance() makes it on demand.
SimBus::Impl& bus()
{
    return SimBus::instance().impl();
}

// Describes one value made of byteCount fields of 8 bits: 32 gives 32 x 8 = 256 bits, which with
// the leading report id byte fills the default 33-byte report.
HidValueCaps valueCaps (uint16_t usage, uint16_t byteCount)
{
    HidValueCaps caps {};
    caps.UsagePage = VENDOR_USAGE_PAGE;
    caps.ReportID = 0;
    caps.BitSize = 8;
    caps.ReportCount = byteCount;
    caps.Usage = usage;
    caps.UsageMax = usage;
    caps.LogicalMin = 0;
    caps.LogicalMax = 255;
    return caps;
}

bool pathAt (const InterfaceRef& member, std::string& path)
{
    if (member.set == nullptr || member.index >= member.set->members.size())
        return false;

    path = member.set->members[member.index].path;
    return true;
}

// Indexes the set unchecked, so callers run pathAt first and rely on || to stop there. A device
// forgotten since the snapshot raises no fault.
bool detailFails (const InterfaceRef& member)
{
    auto& impl = bus();
    std::lock_guard<std::mutex> guard (impl.lock);
    auto* device = impl.findDevice (member.set->members[member.index].deviceId);
    return device != nullptr && device->faults.consume ("detail");
}

} // namespace

//==============================================================================
Guid GetHidInterfaceGuid()
{
    return hidInterfaceGuid;
}

InterfaceSet* OpenInterfaceSet (const Guid& interfaceClass)
{
    auto& impl = bus();
    std::lock_guard<std::mutex> guard (impl.lock);

    // The class is compared first, so a request for another class does not spend a use of the
    // fault.
    if (! guidsEqual (interfaceClass, hidInterfaceGuid) || impl.busFaults.consume ("interface_set"))
        return nullptr;

    auto* set = new (std::nothrow) InterfaceSet();

    if (set == nullptr)
        return nullptr;

    // Records that the host has looked at the bus, which a restarting device waits for before it
    // comes back. The refused attempts above do not count as a look.
    impl.noteEnumerationLocked();

    // The system lists devices in the order of their ports, each with its
    // interfaces in order; the set is a snapshot of this moment.
    std::vector<const SimDevice*> present;

    for (const auto& entry : impl.devices)
        if (entry.second->plugged)
            present.push_back (entry.second.get());

    // The map is in id order, which can differ: device 1 on port 5 and device 2 on port 0 are
    // listed as 2, then 1.
    std::sort (present.begin(), present.end(), [] (const SimDevice* a, const SimDevice* b) { return a->port < b->port; });

    // Interfaces are laid out flat: a device with two of them followed by a device with one gives
    // indexes 0, 1 and 2.
    for (const auto* device : present)
        for (int number = 0; number < device->config.interfaceCount; ++number)
            set->members.push_back ({ device->id, impl.pathOf (*device, number) });

    return set;
}

// Meant to be called with a rising index until it reports no more items. The "enum" fault is spent
// per call, so an argument of 1 fails a single index; on failure, member is left untouched.
uint32_t EnumInterface (InterfaceSet* set, uint32_t index, InterfaceRef& member)
{
    if (set == nullptr)
        return OS_ERROR_GEN_FAILURE;

    if (index >= set->members.size())
        return OS_ERROR_NO_MORE_ITEMS;

    {
        auto& impl = bus();
        std::lock_guard<std::mutex> guard (impl.lock);
        auto* device = impl.findDevice (set->members[index].deviceId);

        if (device != nullptr && device->faults.consume ("enum"))
            return OS_ERROR_GEN_FAILURE;
    }

    member.set = set;
    member.index = index;
    return OS_SUCCESS;
}

// Returns 0 on failure, otherwise the path length plus its terminating zero. This call and
// GetInterfaceDetail each spend a use of "detail": with an argument of 1, the size query fails and
// a fetch after it does not.
uint32_t GetInterfaceDetailSize (const InterfaceRef& member)
{
    std::string path;

    if (! pathAt (member, path) || detailFails (member))
        return 0;

    return static_cast<uint32_t> (path.size() + 1);
}

bool GetInterfaceDetail (const InterfaceRef& member, char* path, uint32_t bufferSize)
{
    std::string text;

    // The fault comes last, so a buffer that is too small does not spend a use of it.
    if (path == nullptr || ! pathAt (member, text) || bufferSize < text.size() + 1 || detailFails (member))
        return false;

    std::memcpy (path, text.c_str(), text.size() + 1);
    return true;
}

// Every InterfaceRef filled from this set points into it and must not be used afterwards.
void CloseInterfaceSet (InterfaceSet* set)
{
    delete set;
}

//==============================================================================
DeviceFile* OpenDeviceFile (const char* path, const OpenOptions& options)
{
    if (path == nullptr)
        return nullptr;

    auto& impl = bus();
    std::lock_guard<std::mutex> guard (impl.lock);

    // The path is matched against what is plugged now, not against a set, so a path listed before
    // a pull opens the device again once it is replugged.
    for (const auto& entry : impl.devices)
    {
        auto& device = *entry.second;

        if (! device.plugged)
            continue;

        for (int number = 0; number < device.config.interfaceCount; ++number)
        {
            if (impl.pathOf (device, number) != path)
                continue;

            // Evaluation stops at the first fault that fires, leaving the later ones unspent;
            // "open_read" and "open_write" are only tried when that access is requested.
            if (device.faults.consume ("open")
                || (options.read && device.faults.consume ("open_read"))
                || (options.write && device.faults.consume ("open_write")))
                return nullptr;

            // Sharing: an exclusive handle admits no other, and is admitted by none.
            for (const auto* other : impl.files)
            {
                // Comparing generations keeps handles left over from an earlier plug from blocking
                // a new open.
                if (other->deviceId == device.id && other->generation == device.generation
                    && other->interfaceNumber == number && (options.exclusive || other->options.exclusive))
                    return nullptr;
            }

            auto* file = new (std::nothrow) DeviceFile();

            if (file == nullptr)
                return nullptr;

            file->deviceId = device.id;
            file->generation = device.generation;
            file->interfaceNumber = number;
            file->options = options;
            // Membership in this set marks a handle as open; closing and retiring look it up
            // before they touch the file.
            impl.files.insert (file);
            return file;
        }
    }

    return nullptr;
}

void CloseDeviceFile (DeviceFile* file)
{
    auto& impl = bus();
    std::lock_guard<std::mutex> guard (impl.lock);

    // The erase goes by pointer value alone, so a handle that is not in the set is ignored without
    // being dereferenced.
    if (file == nullptr || impl.files.erase (file) == 0)
        return;

    // Closing a handle ends its pending read with an error.
    if (file->pendingOperation != nullptr)
        impl.completeRead (*file, nullptr);

    delete file;
}

// The result is a copy of the configuration, independent of the handle and of later pulls, and
// belongs to the caller until FreePreparsedData.
PreparsedData* GetPreparsedData (DeviceFile* file)
{
    auto& impl = bus();
    std::lock_guard<std::mutex> guard (impl.lock);
    SimDevice* device = nullptr;

    if (! impl.isLive (file, &device))
        return nullptr;

    auto* data = new (std::nothrow) PreparsedData();

    if (data == nullptr)
        return nullptr;

    const auto& config = device->config;
    data->caps.Usage = 0x01;
    data->caps.UsagePage = VENDOR_USAGE_PAGE;
    data->caps.InputReportByteLength = config.inputReportLength;
    data->caps.OutputReportByteLength = config.outputReportLength;

    if (config.inputValueBytes > 0)
        data->inputValueCaps.push_back (valueCaps (INPUT_VALUE_USAGE, config.inputValueBytes));

    if (config.outputValueBytes > 0)
        data->outputValueCaps.push_back (valueCaps (OUTPUT_VALUE_USAGE, config.outputValueBytes));

    data->caps.NumberInputValueCaps = static_cast<uint16_t> (data->inputValueCaps.size());
    data->caps.NumberOutputValueCaps = static_cast<uint16_t> (data->outputValueCaps.size());
    data->caps.NumberInputDataIndices = data->caps.NumberInputValueCaps;
    data->caps.NumberOutputDataIndices = data->caps.NumberOutputValueCaps;
    // The fault is spent here but shows later: every GetCaps on this data then fails, while
    // GetValueCaps still answers.
    data->capsFail = device->faults.consume ("caps");
    return data;
}

void FreePreparsedData (PreparsedData* data)
{
    delete data;
}

bool GetAttributes (DeviceFile* file, HidAttributes& attributes)
{
    auto& impl = bus();
    std::lock_guard<std::mutex> guard (impl.lock);
    SimDevice* device = nullptr;

    if (! impl.isLive (file, &device))
        return false;

    attributes.Size = sizeof (HidAttributes);
    attributes.VendorID = device->config.vendorId;
    attributes.ProductID = device->config.productId;
    attributes.VersionNumber = device->config.revision;
    return true;
}

bool GetCaps (PreparsedData* data, HidCaps& caps)
{
    if (data == nullptr || data->capsFail)
        return false;

    caps = data->caps;
    return true;
}

// On entry count is the capacity of caps, on return the number copied: a capacity of 4 with one
// capability stored comes back as 1.
void GetValueCaps (ReportType type, HidValueCaps* caps, uint16_t& count, PreparsedData* data)
{
    if (data == nullptr || caps == nullptr)
    {
        count = 0;
        return;
    }

    const auto& source = type == ReportType::input ? data->inputValueCaps : data->outputValueCaps;
    count = static_cast<uint16_t> (std::min<size_t> (count, source.size()));
    std::copy_n (source.begin(), count, caps);
}

//==============================================================================
ReadStart StartRead (DeviceFile* file, uint8_t* buffer, uint32_t length, OverlappedRead* operation)
{
    if (buffer == nullptr || operation == nullptr)
        return ReadStart::failed;

    auto& impl = bus();
    std::lock_guard<std::mutex> guard (impl.lock);
    SimDevice* device = nullptr;

    // Issuing a read resets its event, as the system does.
    operation->event.reset();

    // A handle has at most one pending read. The fault is tested last, so a read refused for
    // another reason does not spend it.
    if (! impl.isLive (file, &device) || ! file->options.read || file->pendingOperation != nullptr
        || device->faults.consume ("read"))
        return ReadStart::failed;

    // A queued report is handed over at once and the event stays reset, so the caller must go by
    // the return value. The whole report leaves the queue even if cut: 33 bytes read into a
    // 16-byte buffer lose the last 17.
    if (! file->queued.empty())
    {
        const auto& report = file->queued.front();
        std::copy_n (report.begin(), std::min<size_t> (report.size(), length), buffer);
        file->queued.pop_front();
        return ReadStart::complete;
    }

    // Only the pointers are kept: buffer and operation must stay valid until the read completes,
    // is retired or the file is closed.
    file->pendingBuffer = buffer;
    file->pendingLength = length;
    file->pendingOperation = operation;

    // Tried only once the read is recorded, so that the pull meets a pending read; the caller is
    // still told pending. A read served from the queue never gets here.
    if (device->faults.consume ("vanish_on_read"))
        impl.unplugLocked (*device);

    return ReadStart::pending;
}

// Ends the read only if this very operation is still the pending one, so calling it after the read
// has completed changes nothing.
void RetireRead (DeviceFile* file, OverlappedRead* operation)
{
    auto& impl = bus();
    std::lock_guard<std::mutex> guard (impl.lock);

    // Under the lock nothing completes the read any more once it is dropped here.
    if (file != nullptr && impl.files.count (file) != 0 && file->pendingOperation == operation && operation != nullptr)
        impl.completeRead (*file, nullptr);
}

bool WriteReport (DeviceFile* file, const uint8_t* report, uint32_t length, uint32_t& written)
{
    written = 0;

    if (report == nullptr)
        return false;

    std::shared_ptr<SimDevice> device;

    {
        auto& impl = bus();
        std::lock_guard<std::mutex> guard (impl.lock);
        SimDevice* live = nullptr;

        // The length must match exactly: with the default of 33, a 32-byte report is refused and
        // written stays 0.
        if (! impl.isLive (file, &live) || ! file->options.write || length != live->config.outputReportLength)
            return false;

        if (live->faults.consume ("short_write"))
        {
            // Reports success with one byte missing, 32 of 33 for example; the report is neither
            // recorded nor passed to the peer.
            written = length - 1;
            return true;
        }

        live->written.add (report, length);
        // Holds the device, and so its peer, beyond the lock in case it is pulled and forgotten
        // before the peer has taken the report.
        device = impl.devices[live->id];
    }

    // Outside the lock: the peer answers through its link right away.
    if (device->peer != nullptr)
        device->peer->onOutputReport (report, length);

    written = length;
    return true;
}

} // namespace hidos
