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

    if (updated.port.empty() && ! updated.otherPaths.empty())
        return { RestartFinding::Kind::cannotTell, {} };

    if (candidates.size() > 1)
        return { RestartFinding::Kind::cannotTell, {} };

    return { RestartFinding::Kind::back, candidates.front() };
}

std::vector<RestartFinding> findRestartedControllers (const RestartGroup& group, const std::vector<Controller>& present,
                                                      const std::function<std::string (const std::string& path)>& portOf,
                                                      bool atDeadline)
{
    std::vector<RestartFinding> findings (group.updated.size());
    std::vector<size_t> portless;
    const auto goneAt = [&] (size_t i) { return i < group.seenGone.size() && group.seenGone[i]; };

    for (size_t i = 0; i < group.updated.size(); ++i)
    {
        const auto& updated = group.updated[i];

        if (updated.port.empty())
            portless.push_back (i);
        else if (goneAt (i))
            findings[i] = findRestartedController (updated, present, portOf);
    }

    if (portless.empty())
        return findings;

    const int model = group.updated[portless.front()].model;
    std::vector<Controller> candidates;

    for (const auto& controller : present)
        if (controller.model == model && (! portOf || portOf (controller.path).empty())
            && std::find (group.steadyPaths.begin(), group.steadyPaths.end(), controller.path) == group.steadyPaths.end())
            candidates.push_back (controller);

    const bool allGone = std::all_of (portless.begin(), portless.end(), goneAt);

    if (! allGone || candidates.empty())
        return findings;

    RestartFinding shared;

    if (group.strangers || candidates.size() > portless.size())
    {
        shared.kind = RestartFinding::Kind::cannotTell;
    }
    else if (candidates.size() < portless.size())
    {
        shared.kind = atDeadline ? RestartFinding::Kind::cannotTell : RestartFinding::Kind::notBack;
    }
    else if (std::all_of (candidates.begin(), candidates.end(),
                          [&] (const Controller& c) { return c.firmwareVersion == candidates.front().firmwareVersion; }))
    {
        shared = { RestartFinding::Kind::back, candidates.front() };
    }
    else
    {
        shared.kind = RestartFinding::Kind::cannotTell;
    }

    for (const auto i : portless)
        findings[i] = shared;

    return findings;
}
