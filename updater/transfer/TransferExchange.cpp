#include "TransferExchange.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

TransferExchange::TransferExchange (std::function<void()> wake)
    : wakeMessageThread (std::move (wake))
{
}

namespace
{
// A controller that answers within this long after the wait began is likely
// to do so again: the next wait checks for the answer this long before it
// sleeps, which spares the update thread the wake-up of a sleeping thread. A
// slower answer (any real bus takes a frame each way) turns this off for the
// next wait, so a transfer at bus speed spins at most once.
constexpr auto QUICK_ANSWER = std::chrono::microseconds (50);
} // namespace

bool TransferExchange::beginCommand()
{
    const std::lock_guard<std::mutex> guard (lock);

    if (wokenForGood)
        return false;

    // Input that came before the command (the controller's own reports, an
    // answer to nothing) cannot be its answer.
    responseSignalled = false;
    return true;
}

bool TransferExchange::waitForResponse (int limitMs, TransferResponse& out)
{
    const auto began = std::chrono::steady_clock::now();

    if (lastAnswerWasQuick)
        while (! responseSignalled.load() && std::chrono::steady_clock::now() - began < QUICK_ANSWER)
        {
        }

    std::unique_lock<std::mutex> held (lock);
    const auto signalled = [this] { return responseSignalled.load() || wokenForGood; };

    if (limitMs < 0)
        responseArrived.wait (held, signalled);
    else if (! responseArrived.wait_for (held, std::chrono::milliseconds (limitMs), signalled))
        return false;

    // An answer that came before a device change is still taken, once; after
    // it every wait finds the zeroed answer at once.
    if (responseSignalled)
    {
        std::memcpy (out.data(), response, out.size());
        responseSignalled = false;

        if (wokenForGood)
            std::memset (response, 0, sizeof (response));
    }
    else
    {
        out.fill (0);
    }

    held.unlock();

    lastAnswerWasQuick = std::chrono::steady_clock::now() - began < QUICK_ANSWER;
    return true;
}

void TransferExchange::setProgress (double fraction)
{
    progress = fraction;
}

void TransferExchange::requestScreen (int screen)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        pendingScreen = screen;
    }

    // After the request is stored: a wake-up always finds it.
    if (wakeMessageThread)
        wakeMessageThread();
}

void TransferExchange::forgetSignalledResponse()
{
    const std::lock_guard<std::mutex> guard (lock);
    responseSignalled = false;
    wokenForGood = false;
}

void TransferExchange::deliverResponse (const uint8_t* data, int length, bool wakeTransfer)
{
    const int copied = std::clamp (length, 0, TRANSFER_RESPONSE_SIZE);

    if (data == nullptr || copied == 0)
        return;

    {
        const std::lock_guard<std::mutex> guard (lock);

        // The zeroed answer of a device change stays the answer: input from a
        // controller that came afterwards answers nothing the transfer sent.
        if (wokenForGood)
            return;

        std::memcpy (response, data, static_cast<size_t> (copied));

        if (wakeTransfer)
            responseSignalled = true;
    }

    if (wakeTransfer)
        responseArrived.notify_one();
}

void TransferExchange::wakeWithNoResponse()
{
    {
        const std::lock_guard<std::mutex> guard (lock);

        // A controller restarts right after its last answer: that answer,
        // here but not yet taken, must not be lost to the removal.
        if (! responseSignalled)
            std::memset (response, 0, sizeof (response));

        wokenForGood = true;
    }

    responseArrived.notify_one();
}

double TransferExchange::currentProgress() const
{
    return progress.load();
}

int TransferExchange::takeScreenRequest()
{
    const std::lock_guard<std::mutex> guard (lock);
    return std::exchange (pendingScreen, -1);
}
