/*
 * Lists the connected controllers, either as one JSON object each or as a table with aligned
 * columns. The device bridge is open only while the list is taken; everything printed afterwards
 * comes from that list. Both forms end in finishCommand, which adds the closing result object in
 * JSON and nothing visible in the table form.
 */
#include "Commands.h"

#include "device/ControllerList.h"
#include "ExitCodes.h"
#include "UpdateFileCheck.h"

#include "record/JsonLine.h"
#include "device/HidCtrl.h"

#include "UpdateReport.h"

#include <algorithm>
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
// "1-1.2", "1-1.2 (K123)" with a serial; "-" when the system tells none.
std::string portText (const ControllerIdentity& identity)
{
    if (! identity.isKnown())
        return "-";

    return identity.port + (identity.serial.empty() ? "" : " (" + identity.serial + ")");
}
} // namespace

int listCommand (const CommandLine& line, ConsoleStreams& streams)
{
    // Declared before the bridge, which is given its address, so it is destroyed after it.
    IgnoredEvents events;
    HidCtrl bridge;
    bridge.open (&events, MODEL_NONE);
    const auto controllers = listControllers();
    bridge.close();

    if (line.json)
    {
        for (const auto& controller : controllers)
        {
            JsonLine entry ("controller");
            entry.number ("hidNo", controller.hidNo).text ("model", modelName (controller.model));
            entry.text ("firmware", versionText (controller.firmwareVersion));

            // A negative version means it is not known: the number becomes null rather than a
            // misleading -1.
            if (controller.firmwareVersion >= 0)
                entry.number ("firmwareVersion", controller.firmwareVersion);
            else
                entry.null ("firmwareVersion");

            entry.text ("path", controller.path);
            addIdentityFields (entry, controller.identity);
            streams.out << entry.str() << '\n';
        }
    }
    else if (controllers.empty())
    {
        streams.out << "No controller connected.\n";
    }
    else
    {
        // Starts at the heading's 4 characters and grows to the longest entry: "1-1.2 (K123)" has
        // 12, so with the gap of 2 the column is 14 wide.
        size_t portWidth = std::string ("PORT").size();

        for (const auto& controller : controllers)
            portWidth = std::max (portWidth, portText (controller.identity).size());

        streams.out << std::left << std::setw (5) << "HID" << std::setw (10) << "MODEL" << std::setw (14) << "FIRMWARE"
                    << std::setw (static_cast<int> (portWidth + 2)) << "PORT"
                    << "PATH\n";

        // setw holds only for the next item written, so "Ver. " and the number are joined first;
        // written apart, only "Ver. " would be padded.
        for (const auto& controller : controllers)
            streams.out << std::left << std::setw (5) << controller.hidNo << std::setw (10) << modelName (controller.model)
                        << std::setw (14) << ("Ver. " + versionText (controller.firmwareVersion))
                        << std::setw (static_cast<int> (portWidth + 2)) << portText (controller.identity)
                        << (controller.path.empty() ? "-" : controller.path) << '\n';
    }

    // An empty list is a success as well, not EXIT_NO_CONTROLLER.
    return finishCommand (streams, line.json, "list", EXIT_DONE, {});
}
