#pragma once

// The controllers the transfer tests plug into the simulated bus, and the
// message loop their test thread runs as the program's message thread does.
// The test programs compile as unity builds, so what several files need is
// defined here once.

#include <platform_window.h>

#include <chrono>
#include <cstdint>
#include <functional>

constexpr uint16_t PRODUCT_R5 = 0xB3E5;   // model 1
constexpr uint16_t PRODUCT_ZETA = 0xB3E7; // model 3
constexpr uint16_t PRODUCT_M2 = 0xB3E9;   // model 2
constexpr int MODEL_R5 = 1;
constexpr int MODEL_M2 = 2;

// Everything posted to the test thread's windows so far, and what that brings
// along.
inline void dispatchQueuedMessages()
{
    while (platformDispatchMessages() > 0)
    {
    }
}

// Dispatches the test thread's window messages until done() holds; false when
// a minute passes first, which only a broken bridge, library or transfer
// gets near.
inline bool dispatchUntil (const std::function<bool()>& done)
{
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds (60);

    while (! done())
    {
        if (std::chrono::steady_clock::now() > giveUpAt)
            return false;

        if (platformWaitForMessage (10))
            platformDispatchMessages();
    }

    return true;
}
