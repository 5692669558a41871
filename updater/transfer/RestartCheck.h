#pragma once

#include "device/ControllerList.h"

#include <string>
#include <vector>

// After a completed update the controller restarts: it leaves the bus and
// comes back with the firmware it now runs. This tells which of the
// controllers present afterwards is the one that was updated: the one on the
// same USB device, never one counted among others of its model.
struct UpdatedController
{
    int model = 0;
    std::string path;
    // Taken at the start; unknown when the system tells no port for it.
    ControllerIdentity identity;
};

struct RestartFinding
{
    enum class Kind
    {
        notBack,     // none of the present controllers is it (yet)
        back,        // controller is the one updated, with its own version
        notConfirmed // it cannot be told which controller is it, or what it runs; reason says why
    };

    Kind kind = Kind::notBack;
    Controller controller;
    std::string reason;
};

// Looks among the present controllers for the updated one's USB device.
// Without a known identity nothing can be confirmed; a controller on its
// device whose release the system does not tell is not confirmed either.
// Other controllers of the model (skipped, refused, busy, arriving) never
// count, whatever their number or version.
RestartFinding findRestartedController (const UpdatedController& updated, const std::vector<Controller>& present);

// The reasons a read-back is not confirmed, for messages and the history.
extern const char* const NOT_CONFIRMED_NO_PORT;
extern const char* const NOT_CONFIRMED_NO_VERSION;
