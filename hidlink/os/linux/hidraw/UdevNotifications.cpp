// Device-change notices on Linux: a thread of this layer watches a udev
// monitor and posts WM_DEVICECHANGE to the registered window, as the other
// ground's notification service does. A USB device that comes or goes is an
// interface arrival or removal of the USB device class; a hidraw node that
// comes or goes is a node change. Both are needed: the USB device appears
// before its HID interface is bound, so the rescan that its arrival starts
// can miss the node, and the node change that follows catches it.
#include "os_services.h"

#include <libudev.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>

struct hidos::NotificationRegistration
{
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    int stopFd = -1;
    WindowHandle window = nullptr;
    std::thread watcher;
};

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
    PostMessageTo (window, PLATFORM_WM_DEVICECHANGE, event, reinterpret_cast<intptr_t> (record));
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

void WatchDevices (NotificationRegistration* registration)
{
    pollfd watched[2] = {};
    watched[0].fd = udev_monitor_get_fd (registration->monitor);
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
    if (registration->stopFd >= 0)
        ::close (registration->stopFd);
    delete registration;
}

} // namespace

NotificationRegistration* RegisterUsbNotifications (WindowHandle window)
{
    if (window == nullptr)
        return nullptr;

    auto* registration = new (std::nothrow) NotificationRegistration();
    if (registration == nullptr)
        return nullptr;

    registration->window = window;
    registration->context = udev_new();
    registration->stopFd = ::eventfd (0, EFD_CLOEXEC);
    if (registration->context != nullptr)
        registration->monitor = udev_monitor_new_from_netlink (registration->context, MonitorSource());

    if (registration->monitor == nullptr || registration->stopFd < 0
        || udev_monitor_filter_add_match_subsystem_devtype (registration->monitor, "usb", "usb_device") < 0
        || udev_monitor_filter_add_match_subsystem_devtype (registration->monitor, "hidraw", nullptr) < 0
        || udev_monitor_enable_receiving (registration->monitor) < 0)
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
