#include "os/MessagePump.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <platform_window.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
constexpr const char* PUMP_TEST_CLASS = "MESSAGE_PUMP_TEST";
constexpr MessageCode PUMP_TEST_MESSAGE = PLATFORM_WM_USER + 0x40;

std::thread::id dispatchedOn;
std::atomic<int> dispatchCount { 0 };

intptr_t recordAndStop (WindowHandle window, MessageCode message, uintptr_t wParam, intptr_t lParam)
{
    if (message == PUMP_TEST_MESSAGE)
    {
        dispatchedOn = std::this_thread::get_id();
        ++dispatchCount;
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    return platformDefaultWindowProcedure (window, message, wParam, lParam);
}

// A message posted from another thread to a window of the JUCE message thread
// runs there once JUCE's own loop sees it, with nobody pumping by hand.
TEST (MessagePump, RunsPostedMessagesOnTheJuceMessageThread)
{
    auto* messageManager = juce::MessageManager::getInstance();
    const auto messageThread = std::this_thread::get_id();

    ASSERT_TRUE (startPlatformMessagePump());
    ASSERT_TRUE (startPlatformMessagePump()) << "a second start must be harmless";
    ASSERT_TRUE (platformRegisterClass (PUMP_TEST_CLASS, platformProgramModule(), recordAndStop));
    const WindowHandle window = platformCreateHiddenWindow (PUMP_TEST_CLASS, PUMP_TEST_CLASS, platformProgramModule());
    ASSERT_NE (window, nullptr);

    std::thread poster ([window] { platformPostMessage (window, PUMP_TEST_MESSAGE, 7, 0); });

    // Only a pump that never dispatches gets near this.
    std::mutex lock;
    std::condition_variable loopEnded;
    bool finished = false;
    std::thread hangGuard ([&] {
        std::unique_lock<std::mutex> held (lock);

        if (! loopEnded.wait_for (held, std::chrono::seconds (60), [&finished] { return finished; }))
            messageManager->stopDispatchLoop();
    });

    messageManager->runDispatchLoop();

    {
        std::lock_guard<std::mutex> held (lock);
        finished = true;
    }

    loopEnded.notify_all();
    poster.join();
    hangGuard.join();

    EXPECT_EQ (dispatchCount, 1);
    EXPECT_EQ (dispatchedOn, messageThread);

    stopPlatformMessagePump();
    platformDestroyWindow (window);
    platformUnregisterClass (PUMP_TEST_CLASS, platformProgramModule());
    juce::MessageManager::deleteInstance();
}

} // namespace
