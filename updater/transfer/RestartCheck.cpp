/*
 * Judges one snapshot of the present controllers and keeps no state, so it can be repeated with a
 * fresh list while the answer is notBack.
 */
#include "RestartCheck.h"

#include <algorithm>

const char* const NOT_CONFIRMED_NO_PORT = "the system tells no USB port for it, so the controller that comes back cannot be told from another";
const char* const NOT_CONFIRMED_NO_VERSION = "the system does not tell the version of the controller that came back";

RestartFinding findRestartedController (const UpdatedController& updated, const std::vector<Controller>& present)
{
    if (! updated.identity.isKnown())
        return { RestartFinding::Kind::notConfirmed, {}, NOT_CONFIRMED_NO_PORT };

    const auto found = std::find_if (present.begin(), present.end(), [&] (const Controller& controller) {
        // Another model that matches the identity does not count.
        return controller.model == updated.model && updated.identity.isSameDevice (controller.identity);
    });

    if (found == present.end())
        return {};

    // Only a negative version is unknown, 0 still counts as back; the controller found goes along
    // with the reason.
    if (found->firmwareVersion < 0)
        return { RestartFinding::Kind::notConfirmed, *found, NOT_CONFIRMED_NO_VERSION };

    return { RestartFinding::Kind::back, *found, {} };
}
