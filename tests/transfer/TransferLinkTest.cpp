// The transfer's device side: the link opens the bridge, runs the transfer on
// its own thread and hands the controller's answers to it, with the test's
// thread playing the message thread.
#include "app/ScreenCodes.h"
#include "app/TransferLink.h"
#include "files/UpdateFiles.h"
#include "os/UpdateFolder.h"

#include <SimBus.h>
#include <UpdateFileBuilder.h>
#include <gtest/gtest.h>
#include <platform_window.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace
{
constexpr uint16_t PRODUCT_R5 = 0xB3E5;
constexpr int MODEL_R5 = 1;

struct LinkCase
{
    const char* name;
    std::map<std::string, std::string> faults;
    bool succeeds;
    FirmwareTransfer::Failure failure;
    bool controllerChanged;
    int reachedFile;
    int reachedRecord;
};

void PrintTo (const LinkCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

class TransferLinkTest : public ::testing::TestWithParam<LinkCase>
{
protected:
    void SetUp() override
    {
        bus.reset();
        folder = juce::File::createTempFile ("kvx-link");
        ASSERT_TRUE (folder.createDirectory());
        writeFile (FILE_INDEX_MAIN, mainPayload);
        writeFile (FILE_INDEX_USB, usbPayload);
    }

    void TearDown() override
    {
        bus.reset();

        while (platformDispatchMessages() > 0)
        {
        }

        folder.deleteRecursively();
    }

    void writeFile (int fileIndex, const std::vector<uint8_t>& payload)
    {
        const auto* files = filesForModel (MODEL_R5);
        const auto bytes = updfile::makeUpdateFile (files->tag[fileIndex], "123", payload);
        ASSERT_TRUE (folder.getChildFile (files->fileName[fileIndex]).replaceWithData (bytes.data(), bytes.size()));
    }

    kvxsim::SimBus& bus = kvxsim::SimBus::instance();
    juce::File folder;
    const std::vector<uint8_t> mainPayload = updfile::samplePayload (10 * 26 + 5, 3);
    const std::vector<uint8_t> usbPayload = updfile::samplePayload (4 * 26, 4);
};

TEST_P (TransferLinkTest, EndsAsTheControllerAnswers)
{
    const auto& param = GetParam();

    kvxsim::SimDeviceConfig config;
    config.productId = PRODUCT_R5;
    config.options = { { "latency_us", "0" }, { "restart", "0" }, { "group", "4" } };
    config.options.insert (param.faults.begin(), param.faults.end());
    const int deviceId = bus.plug (config);

    const UpdateFolder updateFolder (folder);
    const auto choice = chooseModel (updateFolder);
    ASSERT_EQ (choice.model, MODEL_R5);

    std::mutex screensLock;
    std::vector<int> screens;
    TransferLink* linkSeen = nullptr;
    TransferLink link (updateFolder, [&] {
        const std::lock_guard<std::mutex> guard (screensLock);
        screens.push_back (linkSeen->takeScreenRequest());
    });
    linkSeen = &link;
    int answers = 0;
    link.onTransferAnswer = [&] { ++answers; };
    link.onControllerChange = [] (bool, int) { ADD_FAILURE() << "a device event during the transfer asked for a screen"; };

    ASSERT_TRUE (link.open (MODEL_R5));
    ASSERT_TRUE (link.isConnected());
    ASSERT_TRUE (link.start (MODEL_R5, choice.file[0], choice.file[1]));
    EXPECT_FALSE (link.start (MODEL_R5, choice.file[0], choice.file[1]));

    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds (60);

    while (! link.hasEnded() && std::chrono::steady_clock::now() < giveUpAt)
        if (platformWaitForMessage (100))
            platformDispatchMessages();

    ASSERT_TRUE (link.hasEnded());
    link.stop();

    EXPECT_EQ (link.succeeded(), param.succeeds);
    EXPECT_EQ (link.controllerChangedDuringTransfer(), param.controllerChanged);
    const auto* transfer = link.transferDone();
    ASSERT_NE (transfer, nullptr);
    EXPECT_EQ (transfer->failure(), param.failure);
    EXPECT_EQ (transfer->reachedFile(), param.reachedFile);
    EXPECT_EQ (transfer->reachedRecord(), param.reachedRecord);
    EXPECT_GT (answers, 0);
    EXPECT_EQ (screens, (std::vector<int> { SCREEN_UPDATING, param.succeeds ? SCREEN_DONE : SCREEN_FAILED }));

    if (param.succeeds)
    {
        const auto* controller = bus.peer (deviceId);
        ASSERT_NE (controller, nullptr);
        EXPECT_EQ (controller->receivedImage (FILE_NUMBER_MAIN), updfile::expectedImage (mainPayload));
        EXPECT_EQ (controller->receivedImage (FILE_NUMBER_USB), updfile::expectedImage (usbPayload));
    }

    link.close();
}

using Failure = FirmwareTransfer::Failure;

// The MAIN file has 11 records (10 whole and a short one), the USB file 4.
INSTANTIATE_TEST_SUITE_P (
    Outcomes, TransferLinkTest,
    ::testing::Values (LinkCase { "Complete", {}, true, Failure::none, false, 1, 3 },
                       LinkCase { "UnpluggedInMain", { { "unplug_after", "6" } }, false, Failure::wrongAnswer, true, 0, 4 },
                       LinkCase { "WrongCodeInUsb", { { "wrong_code", "15" } }, false, Failure::wrongAnswer, false, 1, 1 }),
    [] (const ::testing::TestParamInfo<LinkCase>& info) { return std::string (info.param.name); });
} // namespace
