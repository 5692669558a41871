/*
 * Passes responses to a thread that waits for them, and screen requests and progress to whoever
 * polls for them. One mutex guards the single response slot, its signalled flag and the pending
 * screen; progress is accessed without it. A waking delivery sets the flag and then notifies, and
 * the waiter clears the flag as it copies the bytes out.
 */
#include "TransferExchange.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

TransferExchange::TransferExchange (std::function<void()> wake)
    : wakeMessageThread (std::move (wake))
{
}

bool TransferExchange::waitForResponse (int limitMs, TransferResponse& out)
{
    std::unique_lock<std::mutex> held (lock);
    // Testing the flag covers both a response that came before the wait began and a wake-up
    // without one.
    const auto signalled = [this] { return responseSignalled; };

    if (limitMs < 0)
        responseArrived.wait (held, signalled);
    else if (! responseArrived.wait_for (held, std::chrono::milliseconds (limitMs), signalled))
        return false;

    responseSignalled = false;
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
}

void TransferExchange::deliverResponse (const uint8_t* data, int length, bool wakeTransfer)
{
    const int copied = std::clamp (length, 0, TRANSFER_RESPONSE_SIZE);

    if (data == nullptr || copied == 0)
        return;

    {
        const std::lock_guard<std::mutex> guard (lock);
        std::memcpy (response, data, static_cast<size_t> (copied));
        // A signal not yet consumed survives a later delivery that does not wake.
        responseSignalled = responseSignalled || wakeTransfer;
    }

    if (wakeTransfer)
        responseArrived.notify_one();
}

void TransferExchange::wakeWithNoResponse()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        // A zeroed first byte equals none of the answer codes in TransferProtocol.h.
        std::memset (response, 0, sizeof (response));
        responseSignalled = true;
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
    // Taking empties the slot, so a request is handed out once; of several made in between, the
    // newest wins.
    return std::exchange (pendingScreen, -1);
}
