// The window program's Start against another updater's transfer lock: while
// another updater holds the controller (or every controller of its model) Start
// shows the failed screen and sends nothing; otherwise the transfer runs,
// holding the lock, and gives it back once it has ended. Update files lie
// beside the test program, where the component looks for them, and a simulated
// KVX-R5 is connected.
#include "../updater/GuiTestSupport.h"
#include "MainComponentDriving.h"

#include "app/MainComponent.h"
#include "device/TransferLock.h"
#include "files/UpdateFiles.h"

#include <SimBus.h>
#include <UpdateFileBuilder.h>
#include <hidlink.h>
#include <platform_window.h>

#include <chrono>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace
{
using namespace componenttest;

constexpr uint16_t PRODUCT_R5 = 0xB3E5;
constexpr int MODEL_R5 = 1;
constexpr int MODEL_M2 = 2;
constexpr int RECORDS = 3;
const juce::String FAILED_TEXT = "An error has occurred.\nIt was not possible to update the program.";
const juce::String DONE_TEXT = "The update of your version of the KVX-R5 firmware is now complete.";

// The path hidlink gives the controller in use; the program under test may not
// be able to look it up (this test links the library statically), and then
// locks the whole model.
std::string devicePathOfFirstController()
{
    int numbers[128] = {};
    char path[1024] = {};
    return HID_EnumHIDno (numbers) > 0 && HID_GetDevicePath (static_cast<unsigned> (numbers[0]), path, sizeof (path)) > 0 ? path : "";
}

class MainComponentTransferLockTest : public MainComponentFixture
{
protected:
    void SetUp() override
    {
        prepare (MODEL_R5, payload);
        kvxsim::SimDeviceConfig controller;
        controller.productId = PRODUCT_R5;
        controller.revision = 0x0102;
        controller.options = { { "latency_us", "0" }, { "restart", "0" } };
        deviceId = bus.plug (controller);
    }

    int deviceId = -1;
    const std::vector<uint8_t> payload[2] = { updfile::samplePayload (RECORDS * 26, 1), updfile::samplePayload (RECORDS * 26, 2) };
};
} // namespace

TEST_F (MainComponentTransferLockTest, StartShowsTheFailedScreenAndSendsNothingWhileAnotherUpdaterHoldsTheController)
{
    const struct
    {
        const char* name;
        int model;
        bool ownPath; // else the whole model
    } cases[] = {
        { "this controller", MODEL_R5, true },
        { "every KVX-R5", MODEL_R5, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MainComponent component;
        click (component, "OK");
        const std::string path = devicePathOfFirstController();
        ASSERT_FALSE (path.empty());

        TransferLock otherUpdater;
        ASSERT_EQ (otherUpdater.take (c.model, c.ownPath ? path : std::string()), TransferLock::Outcome::taken);
        click (component, "Start");

        EXPECT_EQ (component.getDescription(), FAILED_TEXT);
        EXPECT_TRUE (bus.writtenReports (deviceId).empty()) << bus.writtenReports (deviceId).size() << " reports sent";
        EXPECT_TRUE (bus.peer (deviceId)->receivedImage (FILE_NUMBER_MAIN).empty());
    }
}

// A lock on another model leaves the controller alone: the transfer runs and
// holds it, so that another updater is refused meanwhile, and gives it back at
// its end.
TEST_F (MainComponentTransferLockTest, TransferHoldsTheControllerUntilItHasEnded)
{
    TransferLock otherModel;
    ASSERT_EQ (otherModel.take (MODEL_M2, std::string()), TransferLock::Outcome::taken);

    MainComponent component;
    click (component, "OK");
    const std::string path = devicePathOfFirstController();
    click (component, "Start");

    EXPECT_EQ (TransferLock().take (MODEL_R5, path), TransferLock::Outcome::busy) << "the transfer does not hold the controller";

    runMessageLoopUntil ([&] { return TransferLock().take (MODEL_R5, path) == TransferLock::Outcome::taken; });
    EXPECT_EQ (TransferLock().take (MODEL_R5, path), TransferLock::Outcome::taken) << "the lock outlived the transfer";

    EXPECT_EQ (component.getDescription(), DONE_TEXT);
    EXPECT_EQ (bus.peer (deviceId)->receivedImage (FILE_NUMBER_MAIN), updfile::expectedImage (payload[0]));
    EXPECT_EQ (bus.peer (deviceId)->receivedImage (FILE_NUMBER_USB), updfile::expectedImage (payload[1]));
}
