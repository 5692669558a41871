// Each verdict belongs to one controller: benches of several KVX-R5 on the
// simulated bus, each row one bench, where plug order, port order and the
// system's device order differ, with strangers of the model, members that are
// refused, busy or arriving, a controller with two HID interfaces, and
// members that come back with the files' version, their old one, another, or
// never. Every row checks which controller each verdict names, with which
// version, in the output and in the history alike.
#include "KvxUpdateFixture.h"

#include "device/ControllerIdentity.h"

namespace
{
constexpr int VERSION_OF_FILES = 123;

// One controller of a bench and what must become of it.
struct BenchController
{
    enum Role
    {
        member,    // updated; result exitCode and versionAfter (-1: none read back)
        bystander, // of the model, not updated (not chosen): nothing sent, no verdict
        noAccess,  // found but cannot be opened: refused, nothing sent
        busy,      // another updater holds it: refused, nothing sent
        arriving   // plugged at the files' version while the members restart
    };

    int port; // its simulated port, 1 to 128; 0: the system tells none
    uint16_t revision;
    std::map<std::string, std::string> options; // next_rev, restart ...
    Role role;
    int exitCode = EXIT_DONE;
    int versionAfter = VERSION_OF_FILES;
    int interfaces = 1;
};

struct Bench
{
    const char* name;
    std::vector<std::string> arguments; // after "--json update DIR"; PORTn names controller n's port
    std::vector<BenchController> controllers;
    int exitCode;
};

void PrintTo (const Bench& bench, std::ostream* stream)
{
    *stream << bench.name;
}

const std::map<std::string, std::string> OLD_VERSION { { "next_rev", "0102" } };
const std::map<std::string, std::string> OTHER_VERSION { { "next_rev", "0150" } };
const std::map<std::string, std::string> NEVER_BACK { { "restart", "0" } };
const std::map<std::string, std::string> NONE;

using Role = BenchController::Role;

// A release number as the controller's version reads it: 0x0102 is Ver. 1.02.
int versionOfRevision (uint16_t revision)
{
    char digits[8];
    std::snprintf (digits, sizeof (digits), "%04X", static_cast<unsigned> (revision));
    return std::atoi (digits);
}

std::string versionTextOf (int version)
{
    char text[16];
    std::snprintf (text, sizeof (text), "%d.%02d", version / 100, version % 100);
    return text;
}

class ControllerBench : public KvxUpdateTest, public ::testing::WithParamInterface<Bench>
{
protected:
    int plugController (const BenchController& controller)
    {
        kvxsim::SimDeviceConfig config;
        config.productId = PRODUCT_R5;
        config.revision = controller.revision;
        config.interfaceCount = controller.interfaces;
        config.options = { { "latency_us", "0" }, { "restart", "1" }, { "restart_ms", "300" }, { "next_rev", "0123" }, { "group", "8" } };
        config.options["port"] = controller.port > 0 ? std::to_string (controller.port) : std::string (kvxsim::NO_PORT);

        for (const auto& [key, value] : controller.options)
            config.options[key] = value;

        return bus.plug (config);
    }

    // A member's transfer is over once its USB image is whole.
    bool anyMemberSentWhole() const
    {
        for (size_t i = 0; i < ids.size(); ++i)
            if (ids[i] >= 0 && GetParam().controllers[i].role == Role::member && bus.peer (ids[i]) != nullptr
                && bus.peer (ids[i])->receivedImage (FILE_NUMBER_USB).size() == updfile::expectedImage (usbPayload).size())
                return true;

        return false;
    }

    std::vector<int> ids;
};

TEST_P (ControllerBench, EachVerdictNamesItsOwnControllerAndVersion)
{
    const auto& bench = GetParam();
    writeR5Files();
    ids.assign (bench.controllers.size(), -1);
    std::vector<std::unique_ptr<TransferLock>> otherUpdaters;

    for (size_t i = 0; i < bench.controllers.size(); ++i)
    {
        const auto& controller = bench.controllers[i];

        if (controller.role == Role::arriving)
            continue;

        ids[i] = plugController (controller);
        ASSERT_GE (ids[i], 0) << "controller " << i;

        if (controller.role == Role::noAccess)
        {
            ASSERT_TRUE (bus.setFault (ids[i], "open_read", "always"));
        }
        else if (controller.role == Role::busy)
        {
            otherUpdaters.push_back (std::make_unique<TransferLock>());
            ASSERT_EQ (otherUpdaters.back()->take (MODEL_R5, { bus.portName (ids[i]), {} }), TransferLock::Outcome::taken);
        }
    }

    // Arrivals come once a member has taken its last record, while it restarts.
    std::thread plugger ([&] {
        for (int wait = 0; wait < 5000 && ! anyMemberSentWhole(); ++wait)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));

        for (size_t i = 0; i < bench.controllers.size(); ++i)
            if (bench.controllers[i].role == Role::arriving)
                ids[i] = plugController (bench.controllers[i]);
    });

    auto arguments = std::vector<std::string> { "--json", "update", "DIR" };

    for (auto argument : bench.arguments)
    {
        if (argument.rfind ("PORT", 0) == 0)
            argument = bus.portName (ids.at (static_cast<size_t> (std::stoi (argument.substr (4)))));

        arguments.push_back (argument);
    }

    const auto result = run (arguments);
    plugger.join();
    EXPECT_EQ (result.exitCode, bench.exitCode) << result.out << result.err;

    // The verdicts by the port they name; no two name one controller.
    std::map<std::string, juce::var> verdictOf;
    const auto objects = jsonLines (result.out);
    const bool single = std::find (bench.arguments.begin(), bench.arguments.end(), "--all") == bench.arguments.end();
    const auto verdicts = ofType (objects, "result");
    std::string singlePort;

    if (single)
    {
        const auto starts = ofType (objects, "start");
        singlePort = starts.size() == 1 ? starts[0]["port"].toString().toStdString() : std::string();
    }

    for (const auto& verdict : verdicts)
    {
        const std::string port = single ? singlePort : verdict["controller"]["port"].toString().toStdString();
        EXPECT_EQ (verdictOf.count (port), 0u) << "two verdicts name port " << port;
        verdictOf[port] = verdict;

        // Never verified unless it came back with the files' version.
        if (static_cast<bool> (verdict["verified"]))
        {
            EXPECT_EQ (verdict["versionAfter"].toString(), "1.23") << port;
        }
    }

    std::map<std::string, HistoryEntry> entryOf;

    for (const auto& entry : UpdateHistory (UpdateHistory::defaultFile()).readAttempts())
    {
        EXPECT_EQ (entryOf.count (entry.port), 0u) << "two entries name port " << entry.port;
        entryOf[entry.port] = entry;

        if (entry.outcome == "verified")
        {
            EXPECT_EQ (entry.versionAfter, VERSION_OF_FILES) << entry.port;
        }
    }

    for (size_t i = 0; i < bench.controllers.size(); ++i)
    {
        const auto& controller = bench.controllers[i];
        const std::string port = bus.portName (ids.at (i));
        SCOPED_TRACE ("controller " + std::to_string (i) + " on port " + (port.empty() ? "(none)" : port));
        const bool sentTo = bus.writtenReportCount (ids[i]) > 0;

        if (controller.role == Role::bystander || controller.role == Role::arriving || controller.role == Role::busy
            || controller.role == Role::noAccess)
        {
            EXPECT_FALSE (sentTo) << "a controller not updated was sent to";

            if (controller.role != Role::busy && controller.role != Role::noAccess)
            {
                EXPECT_EQ (verdictOf.count (port), 0u) << "a verdict names a controller not updated";
                EXPECT_EQ (entryOf.count (port), 0u) << "the history names a controller not updated";
            }
        }

        if (controller.role != Role::member)
            continue;

        ASSERT_EQ (verdictOf.count (port), 1u);
        const auto& verdict = verdictOf[port];
        EXPECT_EQ (static_cast<int> (verdict["exitCode"]), controller.exitCode) << verdict["message"].toString();
        EXPECT_EQ (verdict["versionBefore"].toString().toStdString(), versionTextOf (versionOfRevision (controller.revision)));
        EXPECT_EQ (verdict["versionAfter"].toString().toStdString(), controller.versionAfter < 0 ? std::string() : versionTextOf (controller.versionAfter));
        EXPECT_EQ (static_cast<bool> (verdict["verified"]), controller.exitCode == EXIT_DONE);
        expectImagesReceived (ids[i], true);

        ASSERT_EQ (entryOf.count (port), 1u);
        EXPECT_EQ (entryOf[port].versionAfter, controller.versionAfter);
        EXPECT_EQ (entryOf[port].outcome == "verified", controller.exitCode == EXIT_DONE);
    }
}

// Controller i of a row is named PORTi in its arguments.
INSTANTIATE_TEST_SUITE_P (
    Benches,
    ControllerBench,
    ::testing::Values (
        // Plugged in the order of ports 3, 1, 2, at three versions: each
        // comes back with its own, one with the files', one with its old
        // one, one with another.
        Bench { "AllInReversedPortOrder", { "--all" }, { { 3, 0x0102, OLD_VERSION, Role::member, EXIT_OTHER_VERSION, 102 }, { 1, 0x0110, NONE, Role::member }, { 2, 0x0099, OTHER_VERSION, Role::member, EXIT_OTHER_VERSION, 150 } }, EXIT_SOME_FAILED },
        Bench { "AllOneNeverBack", { "--all", "--restart-timeout=2" }, { { 2, 0x0102, NEVER_BACK, Role::member, EXIT_NOT_BACK, -1 }, { 1, 0x0102, NONE, Role::member } }, EXIT_SOME_FAILED },
        // Those refused are never counted for a member that does not come back.
        Bench { "AllRefusedMembersNeverCount", { "--all", "--restart-timeout=2" }, { { 1, 0x0123, NONE, Role::noAccess, EXIT_NO_ACCESS }, { 2, 0x0102, NEVER_BACK, Role::member, EXIT_NOT_BACK, -1 }, { 3, 0x0123, NONE, Role::busy, EXIT_CONTROLLER_BUSY } }, EXIT_SOME_FAILED },
        Bench { "AllArrivalDuringTheWait", { "--all", "--restart-timeout=2" }, { { 1, 0x0102, NEVER_BACK, Role::member, EXIT_NOT_BACK, -1 }, { 2, 0x0123, NONE, Role::arriving } }, EXIT_NOT_BACK },
        Bench { "AllChosenBesideAStranger", { "--all", "--device", "1" }, { { 1, 0x0123, NONE, Role::bystander }, { 2, 0x0102, OLD_VERSION, Role::member, EXIT_OTHER_VERSION, 102 } }, EXIT_OTHER_VERSION },
        // Two matching interfaces: one member, one transfer, its images whole.
        Bench { "AllTwoInterfacesOneController", { "--all" }, { { 2, 0x0102, NONE, Role::member, EXIT_DONE, VERSION_OF_FILES, 2 }, { 1, 0x0102, NONE, Role::member } }, EXIT_DONE },
        Bench { "AllWithoutPortNotConfirmed", { "--all", "--device", "0" }, { { 0, 0x0102, NONE, Role::member, EXIT_NOT_BACK, -1 }, { 2, 0x0123, NONE, Role::bystander } }, EXIT_NOT_BACK },
        // One picked by its port beside one at the files' version: back at
        // its old version, it ends 15 naming that version.
        Bench { "PortBackOld", { "--port", "PORT1" }, { { 1, 0x0123, NONE, Role::bystander }, { 2, 0x0102, OLD_VERSION, Role::member, EXIT_OTHER_VERSION, 102 } }, EXIT_OTHER_VERSION },
        Bench { "PortNeverBackBesideAStranger", { "--port", "PORT0", "--restart-timeout=2" }, { { 3, 0x0102, NEVER_BACK, Role::member, EXIT_NOT_BACK, -1 }, { 1, 0x0123, NONE, Role::bystander }, { 2, 0x0123, NONE, Role::arriving } }, EXIT_NOT_BACK },
        // --device of a controller's second interface is that controller.
        Bench { "DeviceOfTheSecondInterface", { "--device", "1" }, { { 1, 0x0102, NONE, Role::member, EXIT_DONE, VERSION_OF_FILES, 2 } }, EXIT_DONE }),
    [] (const ::testing::TestParamInfo<Bench>& info) { return std::string (info.param.name); });

// list: each controller's own version and port, whatever the orders.
TEST_F (KvxUpdateTest, ListShowsEachControllersOwnVersionAndPort)
{
    const struct
    {
        int port;
        uint16_t revision;
        int interfaces;
    } plugged[] = { { 3, 0x0102, 1 }, { 1, 0x0150, 2 }, { 2, 0x0123, 1 } };
    std::map<std::string, std::string> versionOfPort;

    for (const auto& controller : plugged)
    {
        kvxsim::SimDeviceConfig config;
        config.productId = PRODUCT_R5;
        config.revision = controller.revision;
        config.interfaceCount = controller.interfaces;
        config.options = { { "port", std::to_string (controller.port) } };
        const int id = bus.plug (config);
        ASSERT_GE (id, 0);
        versionOfPort[bus.portName (id)] = versionTextOf (versionOfRevision (controller.revision));
    }

    const auto listed = ofType (jsonLines (run ({ "--json", "list" }).out), "controller");
    ASSERT_EQ (listed.size(), 3u) << "one controller per USB device";

    for (const auto& controller : listed)
    {
        const auto port = controller["port"].toString().toStdString();
        ASSERT_EQ (versionOfPort.count (port), 1u) << port;
        EXPECT_EQ (controller["firmware"].toString().toStdString(), versionOfPort[port]) << port;
    }

    const auto text = run ({ "list" }).out;

    for (const auto& [port, version] : versionOfPort)
        EXPECT_NE (text.find ("Ver. " + version + "     " + port), std::string::npos) << text;
}
} // namespace
