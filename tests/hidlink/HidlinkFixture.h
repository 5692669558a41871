// A client of hidlink on the simulated bus: a hidden window that records the
// library's messages, and helpers that pump the calling thread's queue until
// what a test waits for has arrived.
#pragma once

#include "SimBus.h"
#include "hidlink.h"
#include "platform_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

// Puts a test behind a hidden client window on the simulated bus. The window procedure appends
// what it receives to one static list, and the helpers dispatch the calling thread's queue and
// then count entries in that list. A posted message therefore becomes visible to a test only once
// the test pumps. Bus and list outlive a single test, so SetUp empties both, and a test that loops
// over cases has to do the same between rounds.
class HidlinkTest : public ::testing::Test
{
public:
    // The codes the updater uses.
    static constexpr MessageCode MSG_REMOVED = 0x401;
    static constexpr MessageCode MSG_ARRIVED = 0x402;
    static constexpr MessageCode MSG_INPUT = 0x403;

    // An upper bound, not a delay: a wait returns as soon as its condition holds, so only a
    // failing test spends the ten seconds.
    static constexpr int WAIT_LIMIT_MS = 10000;
    static constexpr size_t CONTROLLER_REPORT_LENGTH = 33;
    // Equal to the report length but counted differently: HID_Input leaves out the report id,
    // giving 32 data bytes plus the one byte after them.
    static constexpr int CONTROLLER_INPUT_LENGTH = 33;

    struct Message
    {
        MessageCode code;
        uintptr_t hidNo;
    };

protected:
    void SetUp() override
    {
        bus().reset();
        received().clear();
        module = platformProgramModule();
        platformRegisterClass (CLIENT_CLASS, module, clientProcedure);
        clientWindow = platformCreateHiddenWindow (CLIENT_CLASS, CLIENT_CLASS, module);
        // When this fails, gtest skips the test body but still runs TearDown, which then gets a
        // null clientWindow.
        ASSERT_NE (clientWindow, nullptr);
    }

    void TearDown() override
    {
        // Readers and callback end before the window is destroyed, so the library no longer has a
        // target when the handle goes away.
        HID_Stop();
        HID_SetCallback (nullptr, 0, 0, 0);
        HID_Finalize();
        platformDestroyWindow (clientWindow);
        platformUnregisterClass (CLIENT_CLASS, module);
        pumpAll();
        bus().reset();
    }

    static kvxsim::SimBus& bus() { return kvxsim::SimBus::instance(); }

    // A controller (or any device) that records what the host writes and
    // answers nothing unless the test sends input.
    int plugQuietDevice (kvxsim::SimDeviceConfig config = {})
    {
        config.peerFactory = [] (const kvxsim::DeviceDescription&, kvxsim::SimDeviceLink&) { return std::unique_ptr<kvxsim::SimPeer>(); };
        return bus().plug (config);
    }

    int plugQuietDevice (uint16_t productId, int port = -1)
    {
        kvxsim::SimDeviceConfig config;
        config.productId = productId;
        config.port = port;
        return plugQuietDevice (config);
    }

    // The callback is set after HID_Initialize because initialising clears it. A failed ASSERT_EQ
    // returns from this helper only; the calling test goes on.
    void initializeAndStart (MessageCode input = MSG_INPUT, MessageCode arrival = MSG_ARRIVED, MessageCode removal = MSG_REMOVED)
    {
        ASSERT_EQ (HID_Initialize (module), 1);
        HID_SetCallback (clientWindow, input, arrival, removal);
        HID_Start();
    }

    static void pumpAll()
    {
        while (platformDispatchMessages() > 0)
        {
        }
    }

    // Dispatches until done() holds; false when the limit passed first.
    static bool pumpUntil (const std::function<bool()>& done, int limitMs = WAIT_LIMIT_MS)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (limitMs);

        for (;;)
        {
            pumpAll();

            if (done())
                return true;

            // Recomputed each round, since a message that does not satisfy done() also ends the
            // wait. Less than one millisecond left truncates to 0 and counts as expired.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();

            if (left <= 0)
                return false;

            platformWaitForMessage (static_cast<int> (left));
        }
    }

    // A negative hidNo matches any number.
    static int countOf (MessageCode code, int hidNo = -1)
    {
        int count = 0;

        for (const auto& message : received())
            if (message.code == code && (hidNo < 0 || message.hidNo == static_cast<uintptr_t> (hidNo)))
                ++count;

        return count;
    }

    // Counts from the last clearing of the list, and more than count also satisfies it. To rule
    // out extra messages, pump again and compare countOf exactly.
    static bool waitForCount (MessageCode code, int hidNo, int count)
    {
        return pumpUntil ([=] { return countOf (code, hidNo) >= count; });
    }

    // A controller input report: report id 0, then the data bytes, zero-filled.
    static std::vector<uint8_t> inputReport (std::initializer_list<uint8_t> data, size_t length = CONTROLLER_REPORT_LENGTH)
    {
        std::vector<uint8_t> report (length, 0);
        // Data starts at index 1, so it may hold at most length - 1 values: { 0x12 } becomes 0,
        // 0x12 and 31 zeros.
        std::copy (data.begin(), data.end(), report.begin() + 1);
        return report;
    }

    static std::vector<int> enumHidNumbers()
    {
        int numbers[128] = {};
        const int count = HID_EnumHIDno (numbers);
        return std::vector<int> (numbers, numbers + (count > 0 ? count : 0));
    }

    static std::vector<Message>& received()
    {
        static std::vector<Message> messages;
        return messages;
    }

    ModuleHandle module = nullptr;
    WindowHandle clientWindow = nullptr;

private:
    static constexpr const char* CLIENT_CLASS = "HIDLINK_TEST_CLIENT";

    static intptr_t clientProcedure (WindowHandle window, MessageCode message, uintptr_t wParam, intptr_t lParam)
    {
        received().push_back ({ message, wParam });
        return platformDefaultWindowProcedure (window, message, wParam, lParam);
    }
};
