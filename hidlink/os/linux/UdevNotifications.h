// Where the Linux device-change notices come from: the udev monitor, or, when
// none can be had, a watch on the folder that holds the hidraw nodes.
#pragma once

#include <string>

namespace hidlinux
{

struct NotificationSources
{
    bool udevMonitor = true; // false: as if no monitor could be registered
    std::string nodeFolder = "/dev";
};

// The sources later registrations use. The services' own tests point them at a
// folder of their own; the library never changes them.
void UseNotificationSources (const NotificationSources& replacement);

} // namespace hidlinux
