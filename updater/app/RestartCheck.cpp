/*
 * Picks, from the controllers now present, the one that was just updated. A controller stays a
 * candidate only if its model matches and, where the port is known, its port does too; how many
 * are left decides between back, cannot tell and the default finding.
 */
#include "RestartCheck.h"

#include <algorithm>

RestartFinding findRestartedController (const UpdatedController& updated, const std::vector<Controller>& present,
                                        const std::function<std::string (const std::string& path)>& portOf)
{
    std::vector<Controller> candidates;

    for (const auto& controller : present)
    {
        if (controller.model != updated.model)
            continue;

        // Another controller of the model on another port is never taken for
        // it, even when it is the only one.
        if (! updated.port.empty() && (! portOf || portOf (controller.path) != updated.port))
            continue;

        if (updated.port.empty()
            && std::find (updated.otherPaths.begin(), updated.otherPaths.end(), controller.path) != updated.otherPaths.end())
            continue;

        candidates.push_back (controller);
    }

    if (candidates.empty())
        return {};

    // Without a port even a single new path settles nothing: it could be one of the other
    // controllers, replugged.
    if (updated.port.empty() && ! updated.otherPaths.empty())
        return { RestartFinding::Kind::cannotTell, {} };

    if (candidates.size() > 1)
        return { RestartFinding::Kind::cannotTell, {} };

    return { RestartFinding::Kind::back, candidates.front() };
}
