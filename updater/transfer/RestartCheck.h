#pragma once

#include "device/ControllerList.h"

#include <functional>
#include <string>
#include <vector>

// After a completed update the controller restarts: it leaves the bus and
// comes back with the firmware it now runs. This tells which of the
// controllers present afterwards is the one that was updated.
struct UpdatedController
{
    int model = 0;
    std::string path;
    // Its USB port (os/ControllerPort.h); empty when the system does not tell.
    std::string port;
    // The paths of the other controllers of its model present at the start.
    std::vector<std::string> otherPaths;
};

struct RestartFinding
{
    enum class Kind
    {
        notBack,   // none of the present controllers is it (yet)
        back,      // controller is the one updated
        cannotTell // several of the model and no port to tell them apart
    };

    Kind kind = Kind::notBack;
    Controller controller;
};

// Looks among the present controllers. With the port known, the controller of
// the model on that port is the one. Without it, a controller of the model
// that is none of the others is, when it was the only one of its model at the
// start; with others beside it, which one came back cannot be told. portOf
// gives a present controller's port from its path.
RestartFinding findRestartedController (const UpdatedController& updated, const std::vector<Controller>& present,
                                        const std::function<std::string (const std::string& path)>& portOf);

// Several controllers of one model updated at once: those whose transfer
// completed, each with whether it has left since (a controller found before
// it left is the one not yet restarted).
struct RestartGroup
{
    std::vector<UpdatedController> updated;
    std::vector<bool> seenGone;
    // Controllers of the model that stayed connected all along (a transfer
    // that failed without the controller leaving): never taken for one of
    // the group.
    std::vector<std::string> steadyPaths;
    // Other controllers of the model were connected at the start or came
    // during the update, and may have left and come back meanwhile.
    bool strangers = false;
};

// One finding per controller of the group, in its order. One with a port is
// found on its port, as alone. Those without one cannot be told apart from
// each other, but need not be: once each of them has left, and exactly as
// many controllers without a port are back as left, and these all run one
// version, each of them runs that version. With fewer back, none is told
// (notBack, or cannotTell at the deadline when some are back); with more, or
// strangers about, or versions that differ, which one runs what cannot be told.
std::vector<RestartFinding> findRestartedControllers (const RestartGroup& group, const std::vector<Controller>& present,
                                                      const std::function<std::string (const std::string& path)>& portOf,
                                                      bool atDeadline);
