// The simulated controllers' threads: a controller runs a worker only while it
// is on the bus, so plugging and pulling devices for a whole test run (or a
// soak) leaves no threads behind, and a controller that comes back answers.
#include "HidlinkFixture.h"

#include <chrono>
#include <dirent.h>
#include <thread>

namespace
{

int threadsOfThisProcess()
{
    int count = 0;

    if (DIR* tasks = opendir ("/proc/self/task"))
    {
        while (const dirent* entry = readdir (tasks))
            if (entry->d_name[0] != '.')
                ++count;

        closedir (tasks);
    }

    return count;
}

kvxsim::SimDeviceConfig controller()
{
    kvxsim::SimDeviceConfig config;
    config.options = { { "latency_us", "0" } };
    return config;
}

constexpr int CYCLES = 300;
// Room for a thread of the test framework or the bus coming or going.
constexpr int THREAD_ALLOWANCE = 2;

class SimControllerThreadsTest : public HidlinkTest
{
protected:
    static bool comesBack (int device)
    {
        const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::milliseconds (WAIT_LIMIT_MS);

        while (! bus().isPlugged (device))
        {
            if (std::chrono::steady_clock::now() > giveUpAt)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }

        return true;
    }
};

} // namespace

TEST_F (SimControllerThreadsTest, PluggingAndPullingControllersLeavesNoThreads)
{
    // The bus's own threads start with the first device.
    bus().unplug (bus().plug (controller()));
    const int before = threadsOfThisProcess();

    for (int cycle = 0; cycle < CYCLES; ++cycle)
        ASSERT_TRUE (bus().unplug (bus().plug (controller())));

    const int reused = bus().plug (controller());

    for (int cycle = 0; cycle < CYCLES; ++cycle)
    {
        ASSERT_TRUE (bus().unplug (reused));
        ASSERT_TRUE (bus().replug (reused));
    }

    ASSERT_TRUE (bus().unplug (reused));
    EXPECT_LE (threadsOfThisProcess(), before + THREAD_ALLOWANCE);
}

TEST_F (SimControllerThreadsTest, ShutDownEndsEveryThreadOfTheBus)
{
    // A sanitizer starts a helper thread of its own with the process's first
    // thread; let that happen before counting, so only the bus's threads count.
    std::thread ([] {}).join();
    const int before = threadsOfThisProcess();
    bus().setRestartDelayMs (0);

    // A controller that restarts, as after an update: the bus's scheduler
    // brings it back. Twice, to see the bus work again after shutting down.
    for (int round = 0; round < 2; ++round)
    {
        kvxsim::SimDeviceLink* link = nullptr;
        auto config = controller();
        config.peerFactory = [&link] (const kvxsim::DeviceDescription& description, kvxsim::SimDeviceLink& deviceLink) {
            link = &deviceLink;
            return kvxsim::makeSimPeer (description, deviceLink);
        };
        const int device = bus().plug (config);
        ASSERT_NE (link, nullptr);
        link->restartWithRevision (0x0200);
        ASSERT_TRUE (comesBack (device));
        EXPECT_GT (threadsOfThisProcess(), before);

        bus().shutDown();
        EXPECT_LE (threadsOfThisProcess(), before);
        bus().setRestartDelayMs (0);
    }
}

TEST_F (SimControllerThreadsTest, ControllerAnswersAgainAfterReplugging)
{
    const int device = bus().plug (controller());

    for (int cycle = 0; cycle < 20; ++cycle)
    {
        ASSERT_TRUE (bus().unplug (device));
        ASSERT_TRUE (bus().replug (device));
    }

    initializeAndStart();
    // A file start for MAIN with one record: the controller announces its group size.
    std::vector<uint8_t> start (32, 0);
    start[0] = 0xF0;
    start[1] = 1;
    start[2] = 1;
    ASSERT_EQ (HID_Write (0, start.data(), static_cast<unsigned int> (start.size())), 1);
    ASSERT_TRUE (waitForCount (MSG_INPUT, 0, 1));

    uint8_t answer[64] = {};
    int length = 0;
    HID_Input (0, answer, &length);
    ASSERT_GE (length, 1);
    EXPECT_EQ (answer[0], 0xF8);
}
