/*
 * Lists controllers through hidlink's own exports: two adapters turn its buffers and return codes
 * into a path and an identity, and the listing that takes queries does the rest.
 */
#include "ControllerList.h"

#include "HidCtrl.h"

#include <hidlink.h>

namespace
{
std::string importedPathOf (int hidNo)
{
    char path[HID_PATH_CAPACITY];
    return HID_GetDevicePath (static_cast<unsigned int> (hidNo), path, HID_PATH_CAPACITY) > 0 ? std::string (path) : std::string();
}

ControllerIdentity importedIdentityOf (int hidNo, int& release)
{
    char port[HID_IDENTITY_PORT_CAPACITY] = {};
    char serial[HID_IDENTITY_SERIAL_CAPACITY] = {};
    int number = 0;
    const bool known = HID_GetDeviceIdentity (static_cast<unsigned int> (hidNo), port, HID_IDENTITY_PORT_CAPACITY, serial, HID_IDENTITY_SERIAL_CAPACITY, &number) == 1;
    // Zero or less counts as not told.
    release = number > 0 ? number : -1;
    // Any result but 1 leaves the port empty, so the listing never merges this entry with another.
    return known ? ControllerIdentity { port, serial } : ControllerIdentity { {}, serial };
}
} // namespace

std::vector<Controller> listControllers()
{
    ControllerQueries queries;
    queries.pathOf = importedPathOf;
    queries.identityOf = importedIdentityOf;
    return listControllers (queries);
}
