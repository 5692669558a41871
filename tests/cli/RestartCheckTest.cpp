// Which of the controllers present after the update is the one that restarted:
// the one on its USB device, never one counted among others of its model.
#include "transfer/RestartCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
constexpr int R5 = 1;
constexpr int M2 = 2;

using Kind = RestartFinding::Kind;

// Path and interfaceHidNos both follow from hidNo, so controller (3, ...) gets "path-3" and { 3 }.
// Leaving out the serial gives an identity that has only a port.
Controller controller (int hidNo, int model, int version, const std::string& port, const std::string& serial = {})
{
    Controller c;
    c.hidNo = hidNo;
    c.model = model;
    c.firmwareVersion = version;
    c.path = "path-" + std::to_string (hidNo);
    c.identity = { port, serial };
    c.interfaceHidNos = { hidNo };
    return c;
}

TEST (RestartCheck, FindsTheUpdatedControllerOnItsUsbDeviceOnly)
{
    // Each hidNo is used once, so the hidNo of a finding tells which of these was picked.
    const auto r5OnPort1 = controller (0, R5, 123, "1-1");
    const auto r5OnPort2 = controller (1, R5, 102, "1-2");
    const auto m2OnPort1 = controller (2, M2, 110, "1-1");
    const auto r5WithoutPort = controller (3, R5, 123, "");
    // A version of -1 is one that was not told: the row using it expects notConfirmed although
    // port and model match.
    const auto r5OnPort1Unknown = controller (4, R5, -1, "1-1");
    // These two differ in hidNo and serial alone, so in the rows with "K1" the serial has to
    // decide.
    const auto r5OnPort1Serial = controller (5, R5, 123, "1-1", "K1");
    const auto r5OnPort1OtherSerial = controller (6, R5, 123, "1-1", "K2");

    const struct
    {
        const char* name;
        ControllerIdentity updated;
        std::vector<Controller> present;
        Kind kind;
        int hidNo;
        // The hidNo and version of a row are compared only when its kind is back; the -1 in other
        // rows is a filler.
        int version;
    } cases[] = {
        { "back on its port beside another", { "1-1", {} }, { r5OnPort2, r5OnPort1 }, Kind::back, 0, 123 },
        { "only another R5, on another port", { "1-1", {} }, { r5OnPort2 }, Kind::notBack, -1, -1 },
        { "another model on its port", { "1-1", {} }, { m2OnPort1 }, Kind::notBack, -1, -1 },
        { "an R5 whose port is not told", { "1-1", {} }, { r5WithoutPort }, Kind::notBack, -1, -1 },
        { "nothing present", { "1-1", {} }, {}, Kind::notBack, -1, -1 },
        { "back, its version not told", { "1-1", {} }, { r5OnPort1Unknown }, Kind::notConfirmed, -1, -1 },
        { "same serial on its port", { "1-1", "K1" }, { r5OnPort1Serial }, Kind::back, 5, 123 },
        { "another serial on its port", { "1-1", "K1" }, { r5OnPort1OtherSerial }, Kind::notBack, -1, -1 },
        { "no port known, the only R5 present", { "", {} }, { r5WithoutPort }, Kind::notConfirmed, -1, -1 },
        { "no port known, nothing present", { "", {} }, {}, Kind::notConfirmed, -1, -1 },
    };

    for (const auto& c : cases)
    {
        // Every row passes "path-0", yet the same-serial row expects hidNo 5, whose path is
        // "path-5": a controller may come back under another path.
        const auto finding = findRestartedController ({ R5, "path-0", c.updated }, c.present);
        EXPECT_EQ (finding.kind, c.kind) << c.name;

        if (c.kind == Kind::back)
        {
            EXPECT_EQ (finding.controller.hidNo, c.hidNo) << c.name;
            EXPECT_EQ (finding.controller.firmwareVersion, c.version) << c.name;
        }

        // An unconfirmed restart has to say why; for notBack the reason is left unchecked.
        if (c.kind == Kind::notConfirmed)
        {
            EXPECT_FALSE (finding.reason.empty()) << c.name;
        }
    }
}
} // namespace
