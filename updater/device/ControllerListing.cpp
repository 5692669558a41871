/*
 * Turns hidlink's enumeration into one entry per recognisable USB device. Each HID number is
 * mapped to a model, numbers of other device types are dropped, and a number whose identity
 * matches a listed entry joins it. Path and identity come through the caller's queries.
 */
#include "ControllerList.h"

#include "HidCtrl.h"
#include "HidUtil.h"
#include "files/UpdateFiles.h"

#include <hidlink.h>

#include <algorithm>

namespace
{
int modelOfDeviceType (int deviceType)
{
    // Starts at 1, since model 0 maps to type 0 and is no controller; type 13 gives model 2.
    for (int model = 1; model <= MODEL_COUNT; ++model)
        if (deviceTypeForModel (model) == deviceType)
            return model;

    return 0;
}
} // namespace

bool Controller::hasInterface (int number) const
{
    return number == hidNo || std::find (interfaceHidNos.begin(), interfaceHidNos.end(), number) != interfaceHidNos.end();
}

std::vector<Controller> listControllers (const ControllerQueries& queries)
{
    int hidNumbers[HID_NUMBER_COUNT] = {};
    // A negative count becomes 0, giving an empty list.
    const int count = std::clamp (HID_EnumHIDno (hidNumbers), 0, HID_NUMBER_COUNT);
    std::vector<Controller> controllers;

    for (int i = 0; i < count; ++i)
    {
        Controller controller;
        controller.hidNo = hidNumbers[i];
        controller.model = modelOfDeviceType (HID_GetDeviceType (static_cast<unsigned int> (controller.hidNo)));

        if (controller.model == 0)
            continue;

        if (queries.pathOf != nullptr)
            controller.path = queries.pathOf (controller.hidNo);

        // Without this query the identity stays unknown, so every interface becomes its own entry.
        if (queries.identityOf != nullptr)
            controller.identity = queries.identityOf (controller.hidNo, controller.firmwareVersion);

        // Another matching interface of a USB device already listed: the
        // same controller, not a second one.
        const auto same = std::find_if (controllers.begin(), controllers.end(), [&] (const Controller& listed) {
            return listed.model == controller.model && listed.identity.isSameDevice (controller.identity);
        });

        if (same != controllers.end())
        {
            // The entry keeps the first interface's path and release: numbers 3 and 5 of one
            // device give hidNo 3 and interfaces 3, 5.
            same->interfaceHidNos.push_back (controller.hidNo);
            continue;
        }

        controller.interfaceHidNos.push_back (controller.hidNo);
        controllers.push_back (controller);
    }

    return controllers;
}

std::vector<Controller> controllersOfModel (const std::vector<Controller>& all, int model)
{
    std::vector<Controller> ofModel;
    std::copy_if (all.begin(), all.end(), std::back_inserter (ofModel), [model] (const Controller& c) { return c.model == model; });
    return ofModel;
}
