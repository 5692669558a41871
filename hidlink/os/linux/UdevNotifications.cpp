// Device-change notices on Linux: a thread of this layer watches a udev
// monitor and posts WM_DEVICECHANGE to the registered window, as the other
// ground's notification service does. A USB device that comes or goes is an
// interface arrival or removal of the USB device class; a hidraw node that
// comes or goes is a node change. Both are needed: the USB device appears
// before its HID interface is bound, so the rescan that its arrival starts
// can miss the node, and the node change that follows catches it.
//
// Where no udev monitor can be had (no netlink socket in a sandbox, say), the
// watch falls back to the device folder itself: hidraw nodes that appear or
// vanish there are node changes, which is all a rescan needs.
#include "os_services.h"

#include "UdevNotifications.h"

#include <libudev.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

struct hidos::NotificationRegistration
{
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    // The device folder's watch, when there is no monitor.
    int folderWatch = -1;
    int stopFd = -1;
    WindowHandle window = nullptr;
    std::thread watcher;
};

namespace hidlinux
{

namespace
{
std::mutex sourcesLock;
NotificationSources sources;
} // namespace

void UseNotificationSources (const NotificationSources& replacement)
{
    std::lock_guard<std::mutex> guard (sourcesLock);
    sources = replacement;
}

} // namespace hidlinux

namespace hidos
{

namespace
{

// The records the window procedure reads behind lParam. Messages are posted,
// so a record must outlive any queue: these never change and never go away.
DeviceBroadcastInterface usbArrivalRecord = {
    { sizeof (DeviceBroadcastInterface), DBT_DEVTYP_DEVICEINTERFACE, 0 }, GUID_DEVINTERFACE_USB_DEVICE, { 0 }
};
DeviceBroadcastInterface usbRemovalRecord = {
    { sizeof (DeviceBroadcastInterface), DBT_DEVTYP_DEVICEINTERFACE, 0 }, GUID_DEVINTERFACE_USB_DEVICE, { 0 }
};

// While udevd runs, its events come after the rules ran, so the node already
// has the permissions they give; without udevd (containers, an initramfs) the
// kernel's own events are all there is.
const char* MonitorSource()
{
    return ::access ("/run/udev/control", F_OK) == 0 ? "udev" : "kernel";
}

void PostChange (WindowHandle window, uint32_t event, DeviceBroadcastInterface* record)
{
    platformPostMessage (window, PLATFORM_WM_DEVICECHANGE, event, reinterpret_cast<intptr_t> (record));
}

void HandleDevice (NotificationRegistration* registration, udev_device* device)
{
    const char* action = udev_device_get_action (device);
    const char* subsystem = udev_device_get_subsystem (device);
    const char* devType = udev_device_get_devtype (device);
    if (action == nullptr || subsystem == nullptr)
        return;

    const bool added = std::strcmp (action, "add") == 0;
    const bool removed = std::strcmp (action, "remove") == 0;
    if (! added && ! removed)
        return;

    if (std::strcmp (subsystem, "hidraw") == 0)
        PostChange (registration->window, DBT_DEVNODES_CHANGED, nullptr);
    else if (std::strcmp (subsystem, "usb") == 0 && devType != nullptr && std::strcmp (devType, "usb_device") == 0)
        PostChange (registration->window, added ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
                    added ? &usbArrivalRecord : &usbRemovalRecord);
}

constexpr char HIDRAW_NODE_PREFIX[] = "hidraw";
constexpr uint32_t FOLDER_EVENTS = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

// Drains the folder watch; true when a hidraw node came or went.
bool HidrawNodeChanged (int folderWatch)
{
    alignas (inotify_event) char events[4096];
    bool changed = false;

    for (;;)
    {
        const ssize_t got = ::read (folderWatch, events, sizeof (events));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return changed;

        for (ssize_t offset = 0; offset + static_cast<ssize_t> (sizeof (inotify_event)) <= got;)
        {
            const auto* event = reinterpret_cast<const inotify_event*> (events + offset);
            if ((event->mask & IN_Q_OVERFLOW) != 0
                || (event->len > 0 && std::strncmp (event->name, HIDRAW_NODE_PREFIX, sizeof (HIDRAW_NODE_PREFIX) - 1) == 0))
                changed = true;
            offset += static_cast<ssize_t> (sizeof (inotify_event) + event->len);
        }
    }
}

void WatchDevices (NotificationRegistration* registration)
{
    pollfd watched[2] = {};
    watched[0].fd = registration->monitor != nullptr ? udev_monitor_get_fd (registration->monitor) : registration->folderWatch;
    watched[0].events = POLLIN;
    watched[1].fd = registration->stopFd;
    watched[1].events = POLLIN;

    for (;;)
    {
        const int ready = ::poll (watched, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || watched[1].revents != 0)
            return;
        if ((watched[0].revents & POLLIN) == 0)
            continue;

        if (registration->monitor == nullptr)
        {
            if (HidrawNodeChanged (registration->folderWatch))
                PostChange (registration->window, DBT_DEVNODES_CHANGED, nullptr);
            continue;
        }

        if (udev_device* device = udev_monitor_receive_device (registration->monitor))
        {
            HandleDevice (registration, device);
            udev_device_unref (device);
        }
    }
}

void Release (NotificationRegistration* registration)
{
    if (registration->monitor != nullptr)
        udev_monitor_unref (registration->monitor);
    if (registration->context != nullptr)
        udev_unref (registration->context);
    if (registration->folderWatch >= 0)
        ::close (registration->folderWatch);
    if (registration->stopFd >= 0)
        ::close (registration->stopFd);
    delete registration;
}

bool OpenUdevMonitor (NotificationRegistration* registration)
{
    registration->context = udev_new();
    if (registration->context != nullptr)
        registration->monitor = udev_monitor_new_from_netlink (registration->context, MonitorSource());

    if (registration->monitor != nullptr
        && udev_monitor_filter_add_match_subsystem_devtype (registration->monitor, "usb", "usb_device") >= 0
        && udev_monitor_filter_add_match_subsystem_devtype (registration->monitor, "hidraw", nullptr) >= 0
        && udev_monitor_enable_receiving (registration->monitor) >= 0)
        return true;

    if (registration->monitor != nullptr)
        udev_monitor_unref (std::exchange (registration->monitor, nullptr));
    if (registration->context != nullptr)
        udev_unref (std::exchange (registration->context, nullptr));
    return false;
}

bool OpenFolderWatch (NotificationRegistration* registration, const std::string& folder)
{
    registration->folderWatch = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
    return registration->folderWatch >= 0 && ::inotify_add_watch (registration->folderWatch, folder.c_str(), FOLDER_EVENTS) >= 0;
}

} // namespace

NotificationRegistration* RegisterUsbNotifications (WindowHandle window)
{
    if (window == nullptr)
        return nullptr;

    auto* registration = new (std::nothrow) NotificationRegistration();
    if (registration == nullptr)
        return nullptr;

    hidlinux::NotificationSources chosen;
    {
        std::lock_guard<std::mutex> guard (hidlinux::sourcesLock);
        chosen = hidlinux::sources;
    }

    registration->window = window;
    registration->stopFd = ::eventfd (0, EFD_CLOEXEC);
    const bool watching = (chosen.udevMonitor && OpenUdevMonitor (registration))
        || OpenFolderWatch (registration, chosen.nodeFolder);

    if (! watching || registration->stopFd < 0)
    {
        Release (registration);
        return nullptr;
    }

    try
    {
        registration->watcher = std::thread (WatchDevices, registration);
    }
    catch (const std::system_error&)
    {
        Release (registration);
        return nullptr;
    }
    return registration;
}

void UnregisterNotifications (NotificationRegistration* registration)
{
    if (registration == nullptr)
        return;

    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write (registration->stopFd, &one, sizeof (one));
    registration->watcher.join();
    Release (registration);
}

} // namespace hidos
