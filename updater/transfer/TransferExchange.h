#pragma once

#include "TransferPort.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

// What passes between the transfer's thread and the message thread: the
// controller's answers one way, the progress and the screen requests the
// other.
//
// Every answer reaches the message thread as a posted input message anyway,
// so the progress travels with the answers: the value set before a record is
// the one the message thread finds when that record's answer arrives. Only a
// screen request wakes the message thread on its own, so a record costs the
// message thread one wake-up, not two.
class TransferExchange final
{
public:
    // wakeMessageThread asks the message thread to call takeScreenRequest
    // soon (the component's asynchronous update); it is called from any thread.
    explicit TransferExchange (std::function<void()> wakeMessageThread);

    //==============================================================================
    // The transfer's thread.

    // Right before a command is written: false once a device change or a quit
    // has woken the transfer (the command must not go out). Otherwise forgets
    // an answer signalled so far, so that only input arriving from now on
    // answers the command.
    bool beginCommand();
    // As TransferPort::waitForResponse: the next answer, or false on time-out.
    bool waitForResponse (int limitMs, TransferResponse& out);
    // Kept for the message thread to take with the next answer; wakes nothing.
    void setProgress (double fraction);
    // Replaces any request not taken yet and wakes the message thread.
    void requestScreen (int screen);

    //==============================================================================
    // The message thread.

    // Before a transfer starts: an answer signalled earlier, or the wake that
    // ended an earlier transfer, is not for it.
    void forgetSignalledResponse();
    // Keeps the input as the latest answer; wakes a waiting transfer when asked
    // to. Ignored once the transfer has been woken with no response.
    void deliverResponse (const uint8_t* data, int length, bool wakeTransfer);
    // Wakes the transfer for good (a device change or a quit): an answer that
    // arrived before it is still taken, then every wait returns the zeroed
    // answer at once and beginCommand refuses, until forgetSignalledResponse.
    void wakeWithNoResponse();
    // The latest progress value the transfer set.
    double currentProgress() const;
    // The requested screen, or -1 when there is none; a request is taken once.
    int takeScreenRequest();

private:
    const std::function<void()> wakeMessageThread;
    // Guards pendingScreen, response and wokenForGood, and responseSignalled's changes.
    std::mutex lock;
    // An auto-reset event: one wait takes one signal; a signal with nobody
    // waiting is kept for the next wait. It is notified after the lock is
    // released, since a transfer woken under the lock would only go to sleep
    // again on it.
    std::condition_variable responseArrived;
    // Read without the lock by a wait that spins (see waitForResponse).
    std::atomic<bool> responseSignalled { false };
    // The update thread's own: whether the last answer came within the spin.
    bool lastAnswerWasQuick = false;
    uint8_t response[TRANSFER_RESPONSE_SIZE] = {};
    // Set by wakeWithNoResponse: the signal and the zeroed answer then stay, so
    // that a wait without limit that starts later still ends.
    bool wokenForGood = false;
    int pendingScreen = -1;
    std::atomic<double> progress { 0.0 };

    JUCE_DECLARE_NON_COPYABLE (TransferExchange)
};
