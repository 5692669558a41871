// Client threads against readers and rescans: no torn input, and no write
// that fails because another device came or went meanwhile.
#include "HidlinkFixture.h"

#include <atomic>
#include <chrono>
#include <thread>

using ConcurrencyTest = HidlinkTest;

TEST_F (ConcurrencyTest, InputIsNeverHandedOutHalfReplaced)
{
    kvxsim::SimDeviceConfig wide;
    wide.inputReportLength = 65;
    wide.inputValueBytes = 64;
    const int device = plugQuietDevice (wide);
    initializeAndStart();

    constexpr int keptBytes = 54;
    constexpr int reportCount = 2000;
    const auto valueOf = [] (int i) { return static_cast<uint8_t> (i % 250 + 1); };

    // Every report carries one value in all its kept bytes, so a copy that
    // overlaps a replacement shows two values.
    std::thread sender ([&] {
        for (int i = 1; i <= reportCount; ++i)
        {
            std::vector<uint8_t> report (65, valueOf (i));
            report[0] = 0;
            bus().sendInput (device, report);
        }
    });

    // Copies out until the reader has published the last report.
    int torn = 0;
    uint8_t data[256] = {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (WAIT_LIMIT_MS);

    while (data[0] != valueOf (reportCount) && std::chrono::steady_clock::now() < deadline)
    {
        int length = 0;
        HID_Input (0, data, &length);
        ASSERT_EQ (length, 65);

        if (! std::all_of (data, data + keptBytes, [&] (uint8_t b) { return b == data[0]; }))
            ++torn;
    }

    sender.join();
    EXPECT_EQ (data[0], valueOf (reportCount));
    EXPECT_EQ (torn, 0);
}

TEST_F (ConcurrencyTest, WritesGoOnWhileOtherDevicesComeAndGo)
{
    const int controller = plugQuietDevice (0xB3E5);
    initializeAndStart();

    constexpr int rounds = 40;
    std::atomic<int> writes { 0 };
    std::atomic<int> failedWrites { 0 };
    std::atomic<bool> writing { true };

    std::thread writer ([&] {
        const uint8_t command[32] = { 0xF1 };

        while (writing)
        {
            ++writes;

            if (HID_Write (0, command, sizeof (command)) != 1)
                ++failedWrites;
        }
    });

    // On a loaded machine the writer may not have run yet; the rounds must
    // not be over before it has begun.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (WAIT_LIMIT_MS);

    while (writes.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();

    // Passes on this thread, queries with rescans, and a reader started and
    // stopped each round, all while the writer writes.
    for (int round = 0; round < rounds; ++round)
    {
        const int other = plugQuietDevice (0xB3E9);
        pumpAll();
        EXPECT_EQ (HID_GetDeviceCount(), 2);
        bus().unplug (other);
        pumpAll();
    }

    writing = false;
    writer.join();
    EXPECT_GT (writes.load(), 0);
    EXPECT_EQ (failedWrites.load(), 0);
    EXPECT_EQ (bus().writtenReportCount (controller), static_cast<uint64_t> (writes.load()));
}
