// The device services of the product library on Linux: hidraw nodes found
// through libudev stand for HID interfaces, the report descriptor read from
// sysfs stands for the preparsed data, and a read that would block is
// "pending" until a poll of the node says it is done. Device-change notices
// come from UdevNotifications.cpp; the single-client lock is an abstract
// socket name (../host/HostInstanceLock.h).
#include "os_services.h"

#include "../host/HostInstanceLock.h"
#include "HidrawFraming.h"
#include "ReportDescriptor.h"
#include "HidrawNodes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

using hidlinux::HidrawNode;
using hidlinux::ReportDescriptorInfo;
using hidlinux::ReportKind;

struct hidos::InterfaceSet
{
    std::vector<HidrawNode> nodes;
};

// A query-only file has no descriptor: everything it answers comes from sysfs,
// so it works for users who may not read or write the node.
struct hidos::DeviceFile
{
    int fd = -1;
    std::shared_ptr<const HidrawNode> node;
    // Shared with every other file of the same device: parsed once.
    std::shared_ptr<const ReportDescriptorInfo> descriptor;
};

struct hidos::PreparsedData
{
    std::shared_ptr<const ReportDescriptorInfo> descriptor;
};

// The completion record of a read. The wake descriptor is the record's
// auto-reset event: SignalRead sets it from any thread and a wait consumes it.
struct hidos::OverlappedRead
{
    int wakeFd = -1;
    DeviceFile* pendingFile = nullptr;
    uint8_t* pendingBuffer = nullptr;
    uint32_t pendingLength = 0;
};

struct hidos::HidModule
{
};

namespace hidos
{

namespace
{

constexpr Guid hidInterfaceGuid = { 0x4D1E55B2, 0xF16F, 0x11CF, { 0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30 } };

// hidraw never returns more than the kernel's report buffer.
constexpr size_t MAX_RAW_REPORT_BYTES = hidlinux::MAX_REPORT_BYTES;

// One non-blocking read from the node, framed into the caller's buffer.
// Returns 1 for a report, 0 when none is waiting, -1 when the node failed.
int ReadFramedReport (DeviceFile* file, uint8_t* buffer, uint32_t length)
{
    uint8_t raw[MAX_RAW_REPORT_BYTES];
    ssize_t got;
    do
        got = ::read (file->fd, raw, sizeof (raw));
    while (got < 0 && errno == EINTR);

    if (got < 0)
        return errno == EAGAIN ? 0 : -1;
    if (got == 0)
        return -1;

    // Reads are framed to the device's input length, as Windows delivers
    // them, whatever the caller's buffer holds beyond.
    const size_t reportLength = std::min<size_t> (length, file->descriptor->of (ReportKind::input).reportByteLength);
    return hidlinux::FrameInputReport (raw, static_cast<size_t> (got), file->descriptor->usesReportIds,
                                       buffer, reportLength)
            > 0
        ? 1
        : -1;
}

// A HID device's descriptor never changes while the device exists, and its
// sysfs path names one device instance (the kernel's sequence number is part
// of it), so the parsed descriptor is kept by that path for the open that
// every write makes. Bounded, for a machine where devices come and go a lot.
constexpr size_t MAX_KEPT_DESCRIPTORS = 64;
std::mutex keptDescriptorsLock;
std::map<std::string, std::shared_ptr<const ReportDescriptorInfo>> keptDescriptors;

bool LoadDescriptor (const HidrawNode& node, std::shared_ptr<const ReportDescriptorInfo>& descriptor)
{
    {
        std::lock_guard<std::mutex> guard (keptDescriptorsLock);
        const auto kept = keptDescriptors.find (node.hidSysPath);
        if (kept != keptDescriptors.end())
        {
            descriptor = kept->second;
            return true;
        }
    }

    std::vector<uint8_t> bytes;
    auto parsed = std::make_shared<ReportDescriptorInfo>();
    if (! hidlinux::ReadReportDescriptor (node, bytes)
        || ! hidlinux::ParseReportDescriptor (bytes.data(), bytes.size(), *parsed))
        return false;
    descriptor = std::move (parsed);

    std::lock_guard<std::mutex> guard (keptDescriptorsLock);
    if (keptDescriptors.size() >= MAX_KEPT_DESCRIPTORS)
        keptDescriptors.clear();
    keptDescriptors.emplace (node.hidSysPath, descriptor);
    return true;
}

void ClearPending (OverlappedRead* operation)
{
    operation->pendingFile = nullptr;
    operation->pendingBuffer = nullptr;
    operation->pendingLength = 0;
}

bool ConsumeWake (OverlappedRead* operation)
{
    uint64_t count = 0;
    return ::read (operation->wakeFd, &count, sizeof (count)) == static_cast<ssize_t> (sizeof (count));
}

} // namespace

Guid GetHidInterfaceGuid()
{
    return hidInterfaceGuid;
}

//==============================================================================
InterfaceSet* OpenInterfaceSet (const Guid& interfaceClass)
{
    auto* set = new (std::nothrow) InterfaceSet();
    if (set == nullptr)
        return nullptr;

    // Only the HID class has interfaces here; any other class is an empty set.
    if (guidsEqual (interfaceClass, hidInterfaceGuid) && ! hidlinux::ListHidrawNodes (set->nodes))
    {
        delete set;
        return nullptr;
    }
    return set;
}

uint32_t EnumInterface (InterfaceSet* set, uint32_t index, InterfaceRef& member)
{
    if (set == nullptr)
        return OS_ERROR_GEN_FAILURE;
    if (index >= set->nodes.size())
        return OS_ERROR_NO_MORE_ITEMS;
    member.set = set;
    member.index = index;
    return OS_SUCCESS;
}

uint32_t GetInterfaceDetailSize (const InterfaceRef& member)
{
    if (member.set == nullptr || member.index >= member.set->nodes.size())
        return 0;
    return static_cast<uint32_t> (member.set->nodes[member.index].interfacePath.size() + 1);
}

bool GetInterfaceDetail (const InterfaceRef& member, char* path, uint32_t bufferSize)
{
    const uint32_t needed = GetInterfaceDetailSize (member);
    if (needed == 0 || path == nullptr || bufferSize < needed)
        return false;
    std::memcpy (path, member.set->nodes[member.index].interfacePath.c_str(), needed);
    return true;
}

void CloseInterfaceSet (InterfaceSet* set)
{
    delete set;
}

//==============================================================================
DeviceFile* OpenDeviceFile (const char* path, const OpenOptions& options)
{
    if (path == nullptr)
        return nullptr;

    auto* file = new (std::nothrow) DeviceFile();
    if (file == nullptr)
        return nullptr;

    if (! hidlinux::FindHidrawNode (path, file->node) || ! LoadDescriptor (*file->node, file->descriptor))
    {
        delete file;
        return nullptr;
    }

    if (options.read || options.write)
    {
        const int access = options.read && options.write ? O_RDWR : (options.read ? O_RDONLY : O_WRONLY);
        // Reads never block: a read with nothing waiting is "pending" and
        // completes in WaitForRead. Writes are synchronous either way.
        file->fd = ::open (file->node->deviceNode.c_str(), access | O_NONBLOCK | O_CLOEXEC);

        // Share modes become advisory locks: an exclusive open fails while
        // anyone else holds the node, and keeps shared openers out.
        // A node whose number went to another device since the list was
        // built is refused here, on the open file itself.
        const int lockMode = (options.exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
        if (file->fd < 0 || ! hidlinux::IsListedDevice (file->fd, *file->node) || ::flock (file->fd, lockMode) != 0)
        {
            if (file->fd >= 0)
                ::close (file->fd);
            delete file;
            return nullptr;
        }
    }
    return file;
}

void CloseDeviceFile (DeviceFile* file)
{
    if (file == nullptr)
        return;
    if (file->fd >= 0)
        ::close (file->fd);
    delete file;
}

PreparsedData* GetPreparsedData (DeviceFile* file)
{
    if (file == nullptr)
        return nullptr;
    auto* data = new (std::nothrow) PreparsedData();
    if (data != nullptr)
        data->descriptor = file->descriptor;
    return data;
}

void FreePreparsedData (PreparsedData* data)
{
    delete data;
}

bool GetAttributes (DeviceFile* file, HidAttributes& attributes)
{
    if (file == nullptr)
        return false;
    attributes.Size = sizeof (HidAttributes);
    attributes.VendorID = file->node->vendorId;
    attributes.ProductID = file->node->productId;
    attributes.VersionNumber = file->node->releaseNumber;
    return true;
}

bool GetCaps (PreparsedData* data, HidCaps& caps)
{
    if (data == nullptr)
        return false;

    const auto& descriptor = *data->descriptor;
    const auto& input = descriptor.of (ReportKind::input);
    const auto& output = descriptor.of (ReportKind::output);
    const auto& feature = descriptor.of (ReportKind::feature);

    caps = HidCaps();
    caps.UsagePage = descriptor.usagePage;
    caps.Usage = descriptor.usage;
    caps.InputReportByteLength = input.reportByteLength;
    caps.OutputReportByteLength = output.reportByteLength;
    caps.FeatureReportByteLength = feature.reportByteLength;
    caps.NumberLinkCollectionNodes = descriptor.collectionCount;
    caps.NumberInputButtonCaps = input.buttonCapsCount;
    caps.NumberInputValueCaps = static_cast<uint16_t> (input.valueCaps.size());
    caps.NumberInputDataIndices = input.dataIndexCount;
    caps.NumberOutputButtonCaps = output.buttonCapsCount;
    caps.NumberOutputValueCaps = static_cast<uint16_t> (output.valueCaps.size());
    caps.NumberOutputDataIndices = output.dataIndexCount;
    caps.NumberFeatureButtonCaps = feature.buttonCapsCount;
    caps.NumberFeatureValueCaps = static_cast<uint16_t> (feature.valueCaps.size());
    caps.NumberFeatureDataIndices = feature.dataIndexCount;
    return true;
}

void GetValueCaps (ReportType type, HidValueCaps* caps, uint16_t& count, PreparsedData* data)
{
    if (data == nullptr || caps == nullptr)
    {
        count = 0;
        return;
    }

    const auto& list = data->descriptor->of (type == ReportType::input ? ReportKind::input : ReportKind::output).valueCaps;
    const uint16_t filled = static_cast<uint16_t> (std::min<size_t> (count, list.size()));
    for (uint16_t i = 0; i < filled; ++i)
    {
        const auto& source = list[i];
        HidValueCaps& target = caps[i];
        target = HidValueCaps();
        target.UsagePage = source.usagePage;
        target.ReportID = source.reportId;
        target.IsRange = source.isRange;
        target.LinkCollection = source.linkCollection;
        target.BitSize = source.bitSize;
        target.ReportCount = source.reportCount;
        target.Usage = source.usage;
        target.UsageMax = source.usageMax;
        target.LogicalMin = source.logicalMin;
        target.LogicalMax = source.logicalMax;
    }
    count = filled;
}

//==============================================================================
OverlappedRead* CreateOverlappedRead()
{
    auto* operation = new (std::nothrow) OverlappedRead();
    if (operation == nullptr)
        return nullptr;
    operation->wakeFd = ::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (operation->wakeFd < 0)
    {
        delete operation;
        return nullptr;
    }
    return operation;
}

void DestroyOverlappedRead (OverlappedRead* operation)
{
    if (operation == nullptr)
        return;
    ::close (operation->wakeFd);
    delete operation;
}

ReadStart StartRead (DeviceFile* file, uint8_t* buffer, uint32_t length, OverlappedRead* operation)
{
    if (operation == nullptr)
        return ReadStart::failed;
    ClearPending (operation);

    if (file == nullptr || file->fd < 0 || buffer == nullptr || length == 0)
        return ReadStart::failed;

    const int result = ReadFramedReport (file, buffer, length);
    if (result > 0)
        return ReadStart::complete;
    if (result < 0)
        return ReadStart::failed; // an unplugged device answers EIO or ENODEV at once

    operation->pendingFile = file;
    operation->pendingBuffer = buffer;
    operation->pendingLength = length;
    return ReadStart::pending;
}

bool WaitForRead (OverlappedRead* operation, uint32_t timeoutMs)
{
    if (operation == nullptr)
        return false;

    pollfd watched[2] = {};
    watched[0].fd = operation->wakeFd;
    watched[0].events = POLLIN;
    nfds_t count = 1;
    if (operation->pendingFile != nullptr)
    {
        watched[1].fd = operation->pendingFile->fd;
        watched[1].events = POLLIN;
        count = 2;
    }

    for (;;)
    {
        const int ready = ::poll (watched, count, static_cast<int> (timeoutMs));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        break;
    }

    if ((watched[0].revents & POLLIN) != 0 && ConsumeWake (operation))
        return true;

    if (count == 2 && watched[1].revents != 0)
    {
        // The read completes now, with a report or with the node's failure
        // (POLLHUP/POLLERR or EIO once the device is gone), which leaves the
        // buffer as it was; the next StartRead then fails.
        const int result = (watched[1].revents & POLLIN) != 0
            ? ReadFramedReport (operation->pendingFile, operation->pendingBuffer, operation->pendingLength)
            : -1;
        if (result == 0)
            return false; // woken without a report after all: still pending
        ClearPending (operation);
        return true;
    }
    return false;
}

void SignalRead (OverlappedRead* operation)
{
    if (operation == nullptr)
        return;
    const uint64_t one = 1;
    // A full counter already wakes the next wait; nothing is lost.
    [[maybe_unused]] const ssize_t written = ::write (operation->wakeFd, &one, sizeof (one));
}

void RetireRead (DeviceFile*, OverlappedRead* operation)
{
    // The read only ever runs inside WaitForRead, on the reader's own thread,
    // so nothing in the kernel refers to the buffer once that returned.
    if (operation != nullptr)
        ClearPending (operation);
}

bool WriteReport (DeviceFile* file, const uint8_t* report, uint32_t length, uint32_t& written)
{
    written = 0;
    if (file == nullptr || file->fd < 0
        || ! hidlinux::IsWritableOutputReport (report, length, file->descriptor->usesReportIds,
                                               file->descriptor->of (ReportKind::output).reportByteLength))
        return false;

    ssize_t sent;
    do
        sent = ::write (file->fd, report, length);
    while (sent < 0 && errno == EINTR);

    if (sent < 0)
        return false;
    written = static_cast<uint32_t> (sent);
    return true;
}

//==============================================================================
bool GetUsbDeviceIdentity (const char* interfacePath, UsbDeviceIdentity& identity)
{
    std::shared_ptr<const hidlinux::HidrawNode> node;

    if (interfacePath == nullptr || ! hidlinux::FindHidrawNode (interfacePath, node))
        return false;

    // All of it from the USB device above the interface, so that every
    // interface of one controller tells the same.
    identity.port = node->usbPort;
    identity.serial = node->serial;
    identity.releaseNumber = node->releaseNumber;
    return true;
}

bool PostMessageTo (WindowHandle window, MessageCode message, uintptr_t wParam, intptr_t lParam)
{
    return platformPostMessage (window, message, wParam, lParam);
}

//==============================================================================
// The machine-wide lock: the name as the caller gives it, bound by
// ../host/HostInstanceLock.cpp.
std::string InstanceLockAddress (const char* name)
{
    return name;
}

bool InstanceLockCreationRefused()
{
    return false;
}

HidModule* LoadHidModule()
{
    // The HID services are part of the kernel here; the reference only
    // records that the library holds them.
    return new (std::nothrow) HidModule();
}

void FreeHidModule (HidModule* module)
{
    delete module;
}

void ReleaseServicesAtUnload()
{
    // Notification watchers end with their registration; nothing else runs.
}

} // namespace hidos
