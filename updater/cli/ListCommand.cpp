#include "Commands.h"

#include "device/ControllerList.h"
#include "ExitCodes.h"
#include "UpdateFileCheck.h"

#include "record/JsonLine.h"
#include "device/HidCtrl.h"

#include <iomanip>

namespace
{
// The bridge is opened only for hidlink's sake; no events are wanted.
class IgnoredEvents final : public HidHandler
{
public:
    void hidDeviceRemoved() override {}
    void hidDeviceArrived() override {}
    void hidInputChanged() override {}
};
} // namespace

int listCommand (const CommandLine& line, ConsoleStreams& streams)
{
    IgnoredEvents events;
    HidCtrl bridge;
    bridge.open (&events, MODEL_NONE);
    const auto controllers = listControllers();
    bridge.close();

    if (line.json)
    {
        for (const auto& controller : controllers)
            streams.out << JsonLine ("controller")
                               .number ("hidNo", controller.hidNo)
                               .text ("model", modelName (controller.model))
                               .text ("firmware", versionText (controller.firmwareVersion))
                               .number ("firmwareVersion", controller.firmwareVersion)
                               .text ("path", controller.path)
                               .str()
                        << '\n';
    }
    else if (controllers.empty())
    {
        streams.out << "No controller connected.\n";
    }
    else
    {
        streams.out << std::left << std::setw (5) << "HID" << std::setw (10) << "MODEL" << std::setw (11) << "FIRMWARE"
                    << "PATH\n";

        for (const auto& controller : controllers)
            streams.out << std::left << std::setw (5) << controller.hidNo << std::setw (10) << modelName (controller.model)
                        << std::setw (11) << ("Ver. " + versionText (controller.firmwareVersion))
                        << (controller.path.empty() ? "-" : controller.path) << '\n';
    }

    return finishCommand (streams, line.json, "list", EXIT_DONE, {});
}
