// The system's quit during a transfer: the window goes, and with it the main
// component, whose destructor stops the transfer before it closes the bridge.
// The transfer's thread must end, nothing may reach the controller once the
// component is gone, and nothing may be left running that keeps the process
// from exiting. Update files lie beside the test program, where the component
// looks for them, and a simulated KVX-R5 that is slow, or silent at a group's
// end, keeps the transfer under way.
#include "../updater/GuiTestSupport.h"
#include "MainComponentDriving.h"
#include "TransferTestIds.h"

#include "app/MainComponent.h"
#include "files/UpdateFiles.h"
#include "os/LocaleServices.h"
#include "ui/TxtLoader.h"

#include <SimBus.h>
#include <SimPeer.h>
#include <UpdateFileBuilder.h>
#include <platform_window.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
using namespace componenttest;

constexpr int RECORDS_PER_FILE = 40;
constexpr int GROUP_SIZE = 8;

pid_t currentThreadId()
{
    return static_cast<pid_t> (syscall (SYS_gettid));
}

bool threadExists (pid_t threadId)
{
    struct stat info;
    return stat (("/proc/self/task/" + std::to_string (threadId)).c_str(), &info) == 0;
}

// The simulated controller, noting the thread that wrote to it and what was
// written once the test has closed the program.
class WriterNotingController final : public kvxsim::SimPeer
{
public:
    explicit WriterNotingController (std::unique_ptr<kvxsim::SimPeer> controller) : inner (std::move (controller)) {}

    void onOutputReport (const uint8_t* report, size_t length) override
    {
        writer = currentThreadId();
        ++reports;

        if (closed)
            ++reportsAfterClose;

        inner->onOutputReport (report, length);
    }

    bool setFault (const std::string& kind, const std::string& argument) override { return inner->setFault (kind, argument); }
    std::vector<uint8_t> receivedImage (int fileNumber) const override { return inner->receivedImage (fileNumber); }
    std::string state() const override { return inner->state(); }
    void detach() override { inner->detach(); }
    void powerChanged (bool onBus) override { inner->powerChanged (onBus); }
    void awaitPowerOff() override { inner->awaitPowerOff(); }

    std::atomic<pid_t> writer { 0 };
    std::atomic<int> reports { 0 };
    std::atomic<bool> closed { false };
    std::atomic<int> reportsAfterClose { 0 };

private:
    std::unique_ptr<kvxsim::SimPeer> inner;
};

// A quit that never ends the transfer would block the test for good; the
// guard turns that into a failure of the whole run.
class HangGuard
{
public:
    explicit HangGuard (const char* what)
        : watcher ([this, what] {
              std::unique_lock<std::mutex> held (lock);

              if (! changed.wait_for (held, std::chrono::seconds (60), [this] { return done; }))
              {
                  std::fprintf (stderr, "%s never ended\n", what);
                  std::abort();
              }
          })
    {
    }

    ~HangGuard()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            done = true;
        }

        changed.notify_all();
        watcher.join();
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::thread watcher;
};

class MainComponentQuitTest : public guitest::GuiTest
{
protected:
    void SetUp() override
    {
        bus.reset();
        const auto payload = updfile::samplePayload (RECORDS_PER_FILE * updfile::RECORD_SIZE);
        written = writeUpdateFilesBesideProgram (MODEL_R5, { payload, payload });
    }

    // The KVX-R5 with these options and the writer-noting controller.
    void plugController (std::map<std::string, std::string> options)
    {
        kvxsim::SimDeviceConfig config;
        config.productId = PRODUCT_R5;
        config.revision = 0x0102;
        config.options = std::move (options);
        config.options.emplace ("restart", "0");
        config.options.emplace ("group", std::to_string (GROUP_SIZE));
        config.peerFactory = [] (const kvxsim::DeviceDescription& description, kvxsim::SimDeviceLink& link) -> std::unique_ptr<kvxsim::SimPeer> {
            return std::make_unique<WriterNotingController> (kvxsim::makeSimPeer (description, link));
        };
        deviceId = bus.plug (config);
        controller = dynamic_cast<WriterNotingController*> (bus.peer (deviceId));
    }

    void TearDown() override
    {
        for (auto& file : written)
            file.deleteFile();

        TxtLoader::deleteInstance();
        bus.reset();

        while (platformDispatchMessages() > 0)
        {
        }
    }

    kvxsim::SimBus& bus = kvxsim::SimBus::instance();
    int deviceId = -1;
    WriterNotingController* controller = nullptr;
    std::vector<juce::File> written;
    ScratchHistory scratchHistory;
};
} // namespace

TEST_F (MainComponentQuitTest, QuitDuringTheTransferEndsItsThreadAndWritesNoMore)
{
    struct Case
    {
        const char* name;
        std::map<std::string, std::string> options;
        int reportsBeforeQuit;
    };

    const Case cases[] = {
        // Each report takes 20 ms each way: the quit comes between records.
        { "SlowController", { { "latency_us", "20000" } }, 4 },
        // The first group's end (the start and 8 records) is never answered:
        // the quit comes while the transfer waits without limit.
        { "SilentAtAGroupsEnd", { { "latency_us", "0" }, { "no_answer", std::to_string (1 + GROUP_SIZE) } }, 1 + GROUP_SIZE },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        bus.reset();

        while (platformDispatchMessages() > 0)
        {
        }

        plugController (c.options);
        ASSERT_NE (controller, nullptr);

        // The component deletes the texts when it goes; each one gets English.
        TxtLoader::deleteInstance();
        TxtLoader::createInstance (EnglishUser());
        auto component = std::make_unique<MainComponent>();

        click (*component, "OK");    // the language screen
        click (*component, "Start"); // the ready screen

        ASSERT_TRUE (dispatchUntil ([this, &c] { return controller->reports >= c.reportsBeforeQuit; }));
        const pid_t transferThread = controller->writer;
        ASSERT_NE (transferThread, currentThreadId());
        ASSERT_TRUE (threadExists (transferThread));
        ASSERT_LT (controller->reports, 2 * (RECORDS_PER_FILE + 1)) << "the transfer ended before the quit";

        {
            // As the window deletes its content when the system asks the program to quit.
            HangGuard guard ("closing the window during a transfer");
            component = nullptr;
        }

        controller->closed = true;
        const auto reportsAtClose = bus.writtenReportCount (deviceId);

        EXPECT_TRUE (dispatchUntil ([transferThread] { return ! threadExists (transferThread); }))
            << "the transfer's thread still runs after the window closed";

        EXPECT_EQ (controller->reportsAfterClose, 0);
        EXPECT_EQ (bus.writtenReportCount (deviceId), reportsAtClose);
        EXPECT_TRUE (controller->receivedImage (FILE_NUMBER_USB).empty());
    }
}
