// Which of the controllers present after the update is the one that restarted.
#include "app/RestartCheck.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{
constexpr int R5 = 1;
constexpr int M2 = 2;

using Kind = RestartFinding::Kind;

TEST (RestartCheck, FindsTheUpdatedControllerByPortElseAsTheOnlyOneOfItsModel)
{
    const std::map<std::string, std::string> portOfPath { { "/dev/hidraw0", "1-1" }, { "/dev/hidraw1", "1-2" }, { "/dev/hidraw2", "1-1" } };
    const auto portOf = [&] (const std::string& path) {
        const auto found = portOfPath.find (path);
        return found != portOfPath.end() ? found->second : std::string();
    };

    const Controller r5OnPort1 { 0, R5, 123, "/dev/hidraw2" };
    const Controller r5OnPort2 { 1, R5, 102, "/dev/hidraw1" };
    const Controller m2OnPort1 { 2, M2, 110, "/dev/hidraw0" };
    const Controller r5Unknown { 3, R5, 150, "sim-path" };

    const struct
    {
        const char* name;
        std::string port;
        std::vector<std::string> otherPaths;
        std::vector<Controller> present;
        Kind kind;
        int hidNo;
    } cases[] = {
        { "back on its port", "1-1", { "/dev/hidraw1" }, { r5OnPort2, r5OnPort1 }, Kind::back, 0 },
        { "only another R5 on another port", "1-1", {}, { r5OnPort2 }, Kind::notBack, -1 },
        { "another model on its port", "1-1", {}, { m2OnPort1 }, Kind::notBack, -1 },
        { "nothing present", "1-1", {}, {}, Kind::notBack, -1 },
        { "no port: the only R5", "", {}, { m2OnPort1, r5Unknown }, Kind::back, 3 },
        { "no port: two R5 where one was", "", {}, { r5OnPort2, r5Unknown }, Kind::cannotTell, -1 },
        { "no port: no R5", "", {}, { m2OnPort1 }, Kind::notBack, -1 },
        { "no port: only the other R5 while it is away", "", { "/dev/hidraw1" }, { r5OnPort2 }, Kind::notBack, -1 },
        { "no port: back beside the other R5", "", { "/dev/hidraw1" }, { r5OnPort2, r5Unknown }, Kind::cannotTell, -1 },
    };

    for (const auto& c : cases)
    {
        const auto finding = findRestartedController ({ R5, "/dev/hidraw0", c.port, c.otherPaths }, c.present, portOf);
        EXPECT_EQ (finding.kind, c.kind) << c.name;

        if (c.kind == Kind::back)
        {
            EXPECT_EQ (finding.controller.hidNo, c.hidNo) << c.name;
        }
    }
}
} // namespace
