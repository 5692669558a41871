// Which of the controllers present after the update is the one that restarted.
#include "transfer/RestartCheck.h"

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

// Several updated at once: by port where the system tells one; those without
// are counted as a whole, and told only when that count leaves no doubt.
TEST (RestartCheck, GroupIsFoundByPortElseCountedAsAWhole)
{
    const std::map<std::string, std::string> portOfPath { { "/dev/hidraw4", "1-1" }, { "/dev/hidraw5", "1-2" } };
    const auto portOf = [&] (const std::string& path) {
        const auto found = portOfPath.find (path);
        return found != portOfPath.end() ? found->second : std::string();
    };

    const UpdatedController onPort1 { R5, "/dev/hidraw0", "1-1", {} };
    const UpdatedController onPort2 { R5, "/dev/hidraw1", "1-2", {} };
    const UpdatedController simA { R5, "sim-a", "", {} };
    const UpdatedController simB { R5, "sim-b", "", {} };
    const Controller backOnPort1 { 0, R5, 123, "/dev/hidraw4" };
    const Controller backOnPort2 { 1, R5, 150, "/dev/hidraw5" };
    const Controller a123 { 2, R5, 123, "sim-a" };
    const Controller b123 { 3, R5, 123, "sim-b" };
    const Controller b102 { 3, R5, 102, "sim-b" };
    const Controller failedOne { 4, R5, 102, "sim-c" };
    const Controller m2 { 5, M2, 123, "sim-m" };

    const struct
    {
        const char* name;
        RestartGroup group;
        std::vector<Controller> present;
        bool atDeadline;
        std::vector<Kind> kinds;
        std::vector<int> versions; // of those back
    } cases[] = {
        { "each on its port", { { onPort1, onPort2 }, { true, true }, {}, true }, { backOnPort2, backOnPort1 }, false, { Kind::back, Kind::back }, { 123, 150 } },
        { "one has not left yet", { { onPort1, onPort2 }, { true, false }, {}, false }, { backOnPort1, backOnPort2 }, false, { Kind::back, Kind::notBack }, { 123 } },
        { "no port: all back alike", { { simA, simB }, { true, true }, {}, false }, { m2, b123, a123 }, false, { Kind::back, Kind::back }, { 123, 123 } },
        { "no port: one not left yet", { { simA, simB }, { true, false }, {}, false }, { a123, b123 }, false, { Kind::notBack, Kind::notBack }, {} },
        { "no port: one back of two", { { simA, simB }, { true, true }, {}, false }, { a123 }, false, { Kind::notBack, Kind::notBack }, {} },
        { "no port: one back of two at the deadline", { { simA, simB }, { true, true }, {}, false }, { a123 }, true, { Kind::cannotTell, Kind::cannotTell }, {} },
        { "no port: versions differ", { { simA, simB }, { true, true }, {}, false }, { a123, b102 }, false, { Kind::cannotTell, Kind::cannotTell }, {} },
        { "no port: strangers about", { { simA, simB }, { true, true }, {}, true }, { a123, b123 }, false, { Kind::cannotTell, Kind::cannotTell }, {} },
        { "no port: more back than left", { { simA }, { true }, {}, false }, { a123, b123 }, false, { Kind::cannotTell }, {} },
        { "no port: a failed one that stayed", { { simA }, { true }, { "sim-c" }, false }, { failedOne, a123 }, false, { Kind::back }, { 123 } },
        { "no port: none back", { { simA, simB }, { true, true }, {}, true }, { m2 }, true, { Kind::notBack, Kind::notBack }, {} },
    };

    for (const auto& c : cases)
    {
        const auto findings = findRestartedControllers (c.group, c.present, portOf, c.atDeadline);
        ASSERT_EQ (findings.size(), c.kinds.size()) << c.name;
        size_t nextVersion = 0;

        for (size_t i = 0; i < findings.size(); ++i)
        {
            EXPECT_EQ (findings[i].kind, c.kinds[i]) << c.name << ", controller " << i;

            if (c.kinds[i] == Kind::back && nextVersion < c.versions.size())
            {
                EXPECT_EQ (findings[i].controller.firmwareVersion, c.versions[nextVersion++]) << c.name << ", controller " << i;
            }
        }
    }
}
} // namespace
