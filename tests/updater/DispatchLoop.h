#pragma once

// JUCE's dispatch loop run on the message thread by a test, with a guard: a
// loop that nothing stops ends after a minute, so that the test fails on what
// it expected instead of hanging.

#include <juce_events/juce_events.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace looptest
{
inline void runGuardedDispatchLoop()
{
    auto* messageManager = juce::MessageManager::getInstance();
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
    hangGuard.join();
}
} // namespace looptest
