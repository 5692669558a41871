/*
 * Builds a HID gadget in configfs and plays its device side. A serving thread reads the host's
 * output reports from the gadget's /dev/hidgN node, records them for waitForOutputReport and hands
 * them to the simulated peer, whose answers go out through sendInputReport. create has to succeed
 * before bind, which writes into the tree that create makes. Plugging and unplugging leave the
 * descriptor alone: they raise bindGeneration, and the serving thread closes and reopens the node
 * when it sees the change. nodeLock guards the descriptor and the last input report, reportLock
 * the last output report and the count.
 */
#include "UsbGadget.h"

#include "ControllerDescriptor.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace
{

const char* const GADGET_ROOT = "/sys/kernel/config/usb_gadget/";
const char* const FUNCTION_NAME = "hid.usb0";
constexpr uint16_t VENDOR_ID = 0x7A3C;
// Both the pause between attempts to open the node and the longest wait for a report, so it also
// bounds how late an idle serving thread notices a stop or a rebind.
constexpr int NODE_POLL_MS = 50;
constexpr int INPUT_WRITE_TIMEOUT_MS = 2000;

bool WriteText (const std::string& path, const std::string& text)
{
    std::ofstream file (path, std::ios::binary);
    file << text;
    // configfs judges a value when it is written, so the flush must come before the stream's state
    // is read; otherwise a refusal would go unnoticed until the destructor. A path that could not
    // be opened gives false too.
    file.flush();
    return static_cast<bool> (file);
}

bool WriteBytes (const std::string& path, const uint8_t* bytes, size_t length)
{
    std::ofstream file (path, std::ios::binary);
    file.write (reinterpret_cast<const char*> (bytes), static_cast<std::streamsize> (length));
    file.flush();
    return static_cast<bool> (file);
}

std::string Hex4 (uint16_t value)
{
    // Six characters and the terminator fit: 0x0102 becomes "0x0102".
    char text[8];
    std::snprintf (text, sizeof (text), "0x%04x", value);
    return text;
}

} // namespace

UsbGadget::UsbGadget (Settings settings) : config (std::move (settings))
{
    kvxsim::DeviceDescription description;
    // The ids come from config because settings has already been moved from.
    description.productId = config.productId;
    description.revision = config.revision;
    description.options["latency_us"] = "0";
    description.options["restart"] = "0";
    controllerPeer = kvxsim::makeSimPeer (description, *this);
}

UsbGadget::~UsbGadget()
{
    // The thread calls the peer, so it is joined before the peer is detached. It is joinable only
    // after a complete create.
    stopping = true;
    if (server.joinable())
        server.join();
    controllerPeer->detach();

    if (! created)
        return;
    unbind();
    // Takes down in reverse what create set up, as configfs does not remove a directory that is
    // still linked or has user-made directories in it. Results are ignored, so a half-built tree
    // goes as far as it exists.
    const std::string dir = gadgetDirectory();
    ::unlink ((dir + "/configs/c.1/" + FUNCTION_NAME).c_str());
    ::rmdir ((dir + "/configs/c.1/strings/0x409").c_str());
    ::rmdir ((dir + "/configs/c.1").c_str());
    ::rmdir ((dir + "/functions/" + FUNCTION_NAME).c_str());
    ::rmdir ((dir + "/strings/0x409").c_str());
    ::rmdir (dir.c_str());
}

std::string UsbGadget::gadgetDirectory() const
{
    return GADGET_ROOT + config.name;
}

bool UsbGadget::create()
{
    const std::string dir = gadgetDirectory();
    const std::string function = dir + "/functions/" + FUNCTION_NAME;
    // An existing directory of this name makes this fail, and created stays false, so the
    // destructor leaves that tree alone.
    if (::mkdir (dir.c_str(), 0755) != 0)
        return false;
    // Set before the rest is built, so that the destructor also clears a tree that was refused
    // halfway.
    created = true;

    // Stops at the first refusal. Directories come before the files in them, and the link comes
    // last, because the HID function refuses changes to its attributes once it is linked into a
    // configuration.
    const bool ok = WriteText (dir + "/idVendor", Hex4 (VENDOR_ID))
        && WriteText (dir + "/idProduct", Hex4 (config.productId))
        && WriteText (dir + "/bcdDevice", Hex4 (config.revision))
        && WriteText (dir + "/bcdUSB", "0x0200")
        && ::mkdir ((dir + "/strings/0x409").c_str(), 0755) == 0
        && WriteText (dir + "/strings/0x409/serialnumber", config.serial)
        && WriteText (dir + "/strings/0x409/manufacturer", "KVX test rig")
        && WriteText (dir + "/strings/0x409/product", "Simulated controller")
        && ::mkdir ((dir + "/configs/c.1").c_str(), 0755) == 0
        && ::mkdir ((dir + "/configs/c.1/strings/0x409").c_str(), 0755) == 0
        && WriteText (dir + "/configs/c.1/strings/0x409/configuration", "Controller")
        && ::mkdir (function.c_str(), 0755) == 0
        && WriteText (function + "/protocol", "0")
        && WriteText (function + "/subclass", "0")
        && WriteText (function + "/report_length", std::to_string (kvxtest::CONTROLLER_REPORT_DATA_BYTES))
        && WriteBytes (function + "/report_desc", kvxtest::CONTROLLER_REPORT_DESCRIPTOR,
                       sizeof (kvxtest::CONTROLLER_REPORT_DESCRIPTOR))
        && ::symlink (function.c_str(), (dir + "/configs/c.1/" + FUNCTION_NAME).c_str()) == 0;
    if (! ok)
        return false;

    server = std::thread (&UsbGadget::serve, this);
    return true;
}

bool UsbGadget::bind()
{
    if (! WriteText (gadgetDirectory() + "/UDC", config.controller))
        return false;
    ++bindGeneration;
    bound = true;
    return true;
}

bool UsbGadget::unbind()
{
    // Nothing to detach counts as success, so a repeated unplug does no harm.
    if (! bound)
        return true;
    bound = false;
    ++bindGeneration;
    // An empty line in UDC detaches the gadget from its controller.
    return WriteText (gadgetDirectory() + "/UDC", "\n");
}

//==============================================================================
bool UsbGadget::openFunctionNode()
{
    // The function's char device is numbered once, at creation; its node
    // exists while the gadget is bound.
    std::ifstream devFile (gadgetDirectory() + "/functions/" + FUNCTION_NAME + "/dev");
    // The file reads "major:minor"; with "236:1" the minor 1 leads to /dev/hidg1.
    unsigned major = 0, minor = 0;
    char colon = 0;
    if (! (devFile >> major >> colon >> minor))
        return false;

    const std::string path = "/dev/hidg" + std::to_string (minor);
    const int fd = ::open (path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;

    std::lock_guard<std::mutex> guard (nodeLock);
    node = fd;
    return true;
}

void UsbGadget::serve()
{
    // Only this thread changes node, here or in openFunctionNode, so it reads it without nodeLock
    // and takes the lock just to change it.
    unsigned openedGeneration = 0;

    while (! stopping)
    {
        if (node >= 0 && openedGeneration != bindGeneration)
        {
            // Unbound or rebound since the node was opened: the old
            // descriptor no longer reaches the host.
            std::lock_guard<std::mutex> guard (nodeLock);
            ::close (node);
            node = -1;
        }

        if (node < 0)
        {
            // Read before the open, so that a rebind during the open is not missed: if 1 is read
            // here and an unbind and a bind raise it to 3, the next round finds 1 against 3 and
            // opens the node afresh.
            const unsigned generation = bindGeneration;
            if (! bound || ! openFunctionNode())
            {
                ::poll (nullptr, 0, NODE_POLL_MS);
                continue;
            }
            openedGeneration = generation;
        }

        pollfd watched = { node, POLLIN, 0 };
        if (::poll (&watched, 1, NODE_POLL_MS) <= 0 || (watched.revents & POLLIN) == 0)
            continue;

        // Byte 0 stays zero as the report id. After a short read the rest stays zero too, and the
        // peer still gets the full size, while lastReport keeps only the bytes that came.
        uint8_t report[1 + kvxtest::CONTROLLER_REPORT_DATA_BYTES] = {};
        const ssize_t got = ::read (node, report + 1, kvxtest::CONTROLLER_REPORT_DATA_BYTES);
        if (got <= 0)
            continue;

        {
            std::lock_guard<std::mutex> guard (reportLock);
            lastReport.assign (report + 1, report + 1 + got);
            ++reportCount;
        }
        // No lock is held from here on, so the peer can answer from within its call through
        // sendInputReport, which takes nodeLock itself.
        reportArrived.notify_all();

        // The peer takes reports as the host's library frames them: id 0 first.
        controllerPeer->onOutputReport (report, sizeof (report));
    }

    std::lock_guard<std::mutex> guard (nodeLock);
    if (node >= 0)
        ::close (node);
    node = -1;
}

bool UsbGadget::waitForOutputReport (size_t seenCount, int timeoutMs, std::vector<uint8_t>& report)
{
    std::unique_lock<std::mutex> guard (reportLock);
    // A report that came before this call counts as well: with seenCount 3 and reportCount already
    // 4 there is no wait. If several came, the caller gets the latest; on a timeout its vector
    // stays as it was.
    if (! reportArrived.wait_for (guard, std::chrono::milliseconds (timeoutMs), [&] { return reportCount > seenCount; }))
        return false;
    report = lastReport;
    return true;
}

size_t UsbGadget::outputReportCount()
{
    std::lock_guard<std::mutex> guard (reportLock);
    return reportCount;
}

//==============================================================================
void UsbGadget::sendInputReport (const uint8_t* report, size_t length)
{
    if (report == nullptr || length < 1)
        return;

    std::lock_guard<std::mutex> guard (nodeLock);
    // Kept before the node is checked, so that a report that found no node can still be repeated
    // after a plug.
    lastInput.assign (report, report + length);
    if (node < 0)
        return;

    // The device has no report ids: the id byte never goes on the wire.
    pollfd watched = { node, POLLOUT, 0 };
    // The descriptor does not block, so the wait for room is here; when it runs out, the report is
    // dropped. nodeLock stays held so that the serving thread cannot close the node in between.
    if (::poll (&watched, 1, INPUT_WRITE_TIMEOUT_MS) > 0)
    {
        [[maybe_unused]] const ssize_t written = ::write (node, report + 1, length - 1);
    }
}

bool UsbGadget::repeatLastInputReport()
{
    std::vector<uint8_t> report;
    {
        // sendInputReport locks nodeLock itself and assigns to lastInput, so it is given a copy,
        // after this lock is released.
        std::lock_guard<std::mutex> guard (nodeLock);
        report = lastInput;
    }
    if (report.empty())
        return false;
    sendInputReport (report.data(), report.size());
    return true;
}

void UsbGadget::unplugSelf()
{
    unbind();
}

void UsbGadget::restartWithRevisionAfter (uint16_t revision, int offBusMs)
{
    unbind();
    std::this_thread::sleep_for (std::chrono::milliseconds (offBusMs));
    // Changed while off the bus, because the host reads the release number when it enumerates the
    // device at the next bind.
    config.revision = revision;
    WriteText (gadgetDirectory() + "/bcdDevice", Hex4 (revision));
    bind();
}

void UsbGadget::restartWithRevision (uint16_t revision)
{
    unbind();
    config.revision = revision;
    WriteText (gadgetDirectory() + "/bcdDevice", Hex4 (revision));
    bind();
}
