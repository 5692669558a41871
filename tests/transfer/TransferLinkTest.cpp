// The transfer's device side: the link opens the bridge, runs the transfer on
// its own thread and hands the controller's answers to it, with the test's
// thread playing the message thread.
#include "TransferTestIds.h"
#include "transfer/ScreenCodes.h"
#include "transfer/TransferLink.h"
#include "files/UpdateFiles.h"
#include "os/UpdateFolder.h"

#include <SimBus.h>
#include <UpdateFileBuilder.h>
#include <gtest/gtest.h>
#include <platform_window.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace
{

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

class TransferLinkFixture : public ::testing::Test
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

    int plugController (uint16_t revision)
    {
        kvxsim::SimDeviceConfig config;
        config.productId = PRODUCT_R5;
        config.revision = revision;
        config.options = { { "latency_us", "0" }, { "restart", "0" }, { "group", "4" } };
        return bus.plug (config);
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

class TransferLinkTest : public TransferLinkFixture, public ::testing::WithParamInterface<LinkCase>
{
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

//==============================================================================
// Holds the transfer's thread between the files' re-read and the first
// command, until the test has acted in that window on the message thread.
class ReReadWindow
{
public:
    // On the transfer's thread.
    void holdTransfer()
    {
        std::unique_lock<std::mutex> held (lock);
        reached = true;

        if (! changed.wait_for (held, std::chrono::seconds (60), [this] { return released; }))
            ADD_FAILURE() << "the test never let the transfer go on";
    }

    bool isReached()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return reached;
    }

    void release()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            released = true;
        }

        changed.notify_all();
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool reached = false;
    bool released = false;
};

// A link whose transfer, once started, is held in the window before its
// first command; notes the screens asked for and what the link tells of the
// controller after the start.
struct HeldTransfer
{
    explicit HeldTransfer (const UpdateFolder& updateFolder)
        : link (updateFolder, [this] {
              const std::lock_guard<std::mutex> guard (screensLock);
              screens.push_back (link.takeScreenRequest());
          })
    {
        link.onTransferAnswer = [this] { ++answers; };
        link.onControllerChangeAfterStart = [this] (bool present, int version) { changesAfterStart.emplace_back (present, version); };
        link.onUpdateFileReadAgain = [this] (int fileIndex) {
            if (fileIndex == FILE_INDEX_USB)
                window.holdTransfer();
        };
    }

    // A test that stopped half-way must not leave the transfer held.
    ~HeldTransfer()
    {
        window.release();
        link.close();
    }

    std::vector<int> takeScreens()
    {
        const std::lock_guard<std::mutex> guard (screensLock);
        return screens;
    }

    // Declared before the link, which uses them until it is closed.
    ReReadWindow window;
    std::mutex screensLock;
    std::vector<int> screens;
    int answers = 0;
    std::vector<std::pair<bool, int>> changesAfterStart;
    TransferLink link;
};

// Reading both update files again before the first command can take long. A
// controller change in that window fails the transfer with nothing sent to
// any controller: the controller shown on the ready screen is claimed at
// Start, so a removal hands over to no other, and neither it coming back nor
// a newcomer is written to, not even one that took its HID number unannounced.
TEST_F (TransferLinkFixture, ControllerChangeBeforeTheFirstCommandSendsNothing)
{
    enum class Change
    {
        unplugged,
        unpluggedWithAnotherThere, // a hand-over in a bridge that claimed nothing
        unpluggedAndBack,
        unpluggedThenAnotherCame,
        goneBeforeStart,     // the removal came through before Start did
        swappedBeforeAnyPass // hidlink gives the newcomer the HID number and tells nothing
    };

    struct Case
    {
        const char* name;
        Change change;
        std::vector<std::pair<bool, int>> changesAfterStart; // present, firmware version
    };

    const Case cases[] = {
        { "Unplugged", Change::unplugged, { { false, 0 } } },
        { "UnpluggedWithAnotherThere", Change::unpluggedWithAnotherThere, { { false, 0 } } },
        { "UnpluggedAndBack", Change::unpluggedAndBack, { { false, 0 }, { true, 101 } } },
        { "UnpluggedThenAnotherCame", Change::unpluggedThenAnotherCame, { { false, 0 }, { true, 202 } } },
        { "GoneBeforeStart", Change::goneBeforeStart, {} },
        { "SwappedBeforeAnyPass", Change::swappedBeforeAnyPass, {} },
    };

    const UpdateFolder updateFolder (folder);
    const auto choice = chooseModel (updateFolder);
    ASSERT_EQ (choice.model, MODEL_R5);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        bus.reset();
        dispatchQueuedMessages();

        const int started = plugController (0x0101);
        int other = -1;
        HeldTransfer held (updateFolder);
        ASSERT_TRUE (held.link.open (MODEL_R5));
        ASSERT_TRUE (held.link.isConnected());

        if (c.change == Change::goneBeforeStart)
        {
            bus.unplug (started);
            dispatchQueuedMessages();
            held.window.release();
        }

        ASSERT_TRUE (held.link.start (MODEL_R5, choice.file[0], choice.file[1]));

        if (c.change != Change::goneBeforeStart)
        {
            ASSERT_TRUE (dispatchUntil ([&] { return held.window.isReached(); }));

            // Each step's notices are handled before the next step, as a user's
            // hands are slower than the message thread.
            if (c.change == Change::unpluggedWithAnotherThere)
            {
                other = plugController (0x0202);
                dispatchQueuedMessages();
            }

            bus.unplug (started);

            if (c.change == Change::swappedBeforeAnyPass)
                other = plugController (0x0202);

            dispatchQueuedMessages();

            if (c.change == Change::unpluggedAndBack)
                bus.replug (started);
            else if (c.change == Change::unpluggedThenAnotherCame)
                other = plugController (0x0202);

            dispatchQueuedMessages();
            held.window.release();
        }

        ASSERT_TRUE (dispatchUntil ([&] { return held.link.hasEnded(); }));
        held.link.stop();

        EXPECT_FALSE (held.link.succeeded());
        EXPECT_TRUE (held.link.controllerChangedDuringTransfer());
        const auto* transfer = held.link.transferDone();
        ASSERT_NE (transfer, nullptr);
        EXPECT_EQ (transfer->failure(), FirmwareTransfer::Failure::wrongAnswer); // the zeroed answer
        EXPECT_EQ (transfer->reachedFile(), 0);
        EXPECT_EQ (transfer->reachedRecord(), 0);
        EXPECT_EQ (held.takeScreens(), (std::vector<int> { SCREEN_UPDATING, SCREEN_FAILED }));
        EXPECT_EQ (held.changesAfterStart, c.changesAfterStart);

        EXPECT_TRUE (bus.writtenReports (started).empty()) << bus.writtenReports (started).size() << " reports";

        if (other >= 0)
        {
            EXPECT_TRUE (bus.writtenReports (other).empty()) << bus.writtenReports (other).size() << " reports";
        }

        held.link.close();
    }
}

// Input that arrives while the files are read again (a control moved on the
// controller, a stray answer) is not the answer to a command sent after it:
// the start command is answered by the controller's own answer, and the
// transfer completes.
TEST_F (TransferLinkFixture, InputBeforeTheFirstCommandIsNotTakenForItsAnswer)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> report; // report id first
    };

    auto report = [] (std::initializer_list<uint8_t> data) {
        std::vector<uint8_t> bytes (33, 0);
        std::copy (data.begin(), data.end(), bytes.begin() + 1);
        return bytes;
    };

    const Case cases[] = {
        { "ControlMoved", report ({ 0x11, 0x5A, 0x01 }) },
        { "StrayStartAnswer", report ({ ACK_FILE_START, FILE_NUMBER_MAIN, 2, 0, 0xEE }) },
    };

    const UpdateFolder updateFolder (folder);
    const auto choice = chooseModel (updateFolder);
    ASSERT_EQ (choice.model, MODEL_R5);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        bus.reset();
        dispatchQueuedMessages();

        const int deviceId = plugController (0x0101);
        HeldTransfer held (updateFolder);
        ASSERT_TRUE (held.link.open (MODEL_R5));
        ASSERT_TRUE (held.link.start (MODEL_R5, choice.file[0], choice.file[1]));
        ASSERT_TRUE (dispatchUntil ([&] { return held.window.isReached(); }));

        ASSERT_TRUE (bus.sendInput (deviceId, c.report));
        ASSERT_TRUE (dispatchUntil ([&] { return held.answers > 0; }));
        held.window.release();

        ASSERT_TRUE (dispatchUntil ([&] { return held.link.hasEnded(); }));
        held.link.stop();

        EXPECT_TRUE (held.link.succeeded());
        ASSERT_NE (held.link.transferDone(), nullptr);
        EXPECT_EQ (held.link.transferDone()->failure(), FirmwareTransfer::Failure::none);
        EXPECT_EQ (held.takeScreens(), (std::vector<int> { SCREEN_UPDATING, SCREEN_DONE }));

        const auto* controller = bus.peer (deviceId);
        ASSERT_NE (controller, nullptr);
        EXPECT_EQ (controller->receivedImage (FILE_NUMBER_MAIN), updfile::expectedImage (mainPayload));
        EXPECT_EQ (controller->receivedImage (FILE_NUMBER_USB), updfile::expectedImage (usbPayload));

        held.link.close();
    }
}
} // namespace
