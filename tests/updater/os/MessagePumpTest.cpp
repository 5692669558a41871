#include "os/MessagePump.h"

#include "DispatchLoop.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <platform_window.h>

#include <atomic>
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
    // The pump joins the loop of the message manager, which must exist first.
    juce::MessageManager::getInstance();
    const auto messageThread = std::this_thread::get_id();

    ASSERT_TRUE (startPlatformMessagePump());
    ASSERT_TRUE (startPlatformMessagePump()) << "a second start must be harmless";
    ASSERT_TRUE (platformRegisterClass (PUMP_TEST_CLASS, platformProgramModule(), recordAndStop));
    const WindowHandle window = platformCreateHiddenWindow (PUMP_TEST_CLASS, PUMP_TEST_CLASS, platformProgramModule());
    ASSERT_NE (window, nullptr);

    std::thread poster ([window] { platformPostMessage (window, PUMP_TEST_MESSAGE, 7, 0); });

    // Only a pump that never dispatches meets the loop's guard.
    looptest::runGuardedDispatchLoop();
    poster.join();

    EXPECT_EQ (dispatchCount, 1);
    EXPECT_EQ (dispatchedOn, messageThread);

    stopPlatformMessagePump();
    platformDestroyWindow (window);
    platformUnregisterClass (PUMP_TEST_CLASS, platformProgramModule());
    juce::MessageManager::deleteInstance();
}

} // namespace
