#include "ControllerList.h"

#include "HidCtrl.h"
#include "HidUtil.h"
#include "files/UpdateFiles.h"

#include <hidlink.h>

#include <algorithm>
#include <map>

namespace
{
int modelOfDeviceType (int deviceType)
{
    for (int model = 1; model <= MODEL_COUNT; ++model)
        if (deviceTypeForModel (model) == deviceType)
            return model;

    return 0;
}
} // namespace

std::vector<Controller> listControllers()
{
    int hidNumbers[HID_NUMBER_COUNT] = {};
    const int count = std::clamp (HID_EnumHIDno (hidNumbers), 0, HID_NUMBER_COUNT);
    std::vector<Controller> controllers;

    for (int i = 0; i < count; ++i)
    {
        Controller controller;
        controller.hidNo = hidNumbers[i];
        controller.model = modelOfDeviceType (HID_GetDeviceType (static_cast<unsigned int> (controller.hidNo)));

        if (controller.model == 0)
            continue;

        char path[HID_PATH_CAPACITY];

        if (HID_GetDevicePath (static_cast<unsigned int> (controller.hidNo), path, HID_PATH_CAPACITY) > 0)
            controller.path = path;

        controllers.push_back (controller);
    }

    std::map<int, int> countOfModel;

    for (const auto& controller : controllers)
        ++countOfModel[controller.model];

    for (const auto& [model, modelCount] : countOfModel)
    {
        // The query writes at least two values.
        std::vector<int> versions (static_cast<size_t> (std::max (modelCount, 2)), 0);
        HID_GetFirmwareVersion (deviceTypeForModel (model), versions.data(), static_cast<unsigned int> (modelCount));
        size_t next = 0;

        for (auto& controller : controllers)
            if (controller.model == model)
                controller.firmwareVersion = versions[next++];
    }

    return controllers;
}

std::vector<Controller> controllersOfModel (const std::vector<Controller>& all, int model)
{
    std::vector<Controller> ofModel;
    std::copy_if (all.begin(), all.end(), std::back_inserter (ofModel), [model] (const Controller& c) { return c.model == model; });
    return ofModel;
}
