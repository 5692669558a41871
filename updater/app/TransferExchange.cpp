#include "TransferExchange.h"

#include <algorithm>
#include <cstring>
#include <utility>

TransferExchange::TransferExchange (std::function<void()> wake)
    : wakeMessageThread (std::move (wake))
{
}

bool TransferExchange::waitForResponse (int limitMs, TransferResponse& out)
{
    if (! responseEvent.wait (limitMs == TRANSFER_WAIT_FOREVER ? -1 : limitMs))
        return false;

    const juce::ScopedLock sl (lock);
    std::memcpy (out.data(), response, out.size());
    return true;
}

void TransferExchange::setProgress (double fraction)
{
    progress = fraction;
}

void TransferExchange::requestScreen (int screen)
{
    {
        const juce::ScopedLock sl (lock);
        pendingScreen = screen;
    }

    // After the request is stored: a wake-up always finds it.
    if (wakeMessageThread)
        wakeMessageThread();
}

void TransferExchange::forgetSignalledResponse()
{
    responseEvent.reset();
}

void TransferExchange::deliverResponse (const uint8_t* data, int length, bool wakeTransfer)
{
    const int copied = std::clamp (length, 0, TRANSFER_RESPONSE_SIZE);

    if (data == nullptr || copied == 0)
        return;

    {
        const juce::ScopedLock sl (lock);
        std::memcpy (response, data, static_cast<size_t> (copied));
    }

    if (wakeTransfer)
        responseEvent.signal();
}

void TransferExchange::wakeWithNoResponse()
{
    {
        const juce::ScopedLock sl (lock);
        std::memset (response, 0, sizeof (response));
    }

    responseEvent.signal();
}

double TransferExchange::currentProgress() const
{
    return progress.load();
}

int TransferExchange::takeScreenRequest()
{
    const juce::ScopedLock sl (lock);
    return std::exchange (pendingScreen, -1);
}
