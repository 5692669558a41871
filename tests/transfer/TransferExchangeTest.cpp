// The exchange between the update thread and the message thread, as the main
// component uses it: a whole transfer against the simulated controller, with a
// thread playing the message thread that hands each answer over as the input
// message does.
#include "SimulatedControllerPort.h"

#include "transfer/FirmwareTransfer.h"
#include "transfer/ScreenCodes.h"
#include "transfer/TransferExchange.h"

#include <UpdateFileBuilder.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
const char* const MAIN_TAG = "KVX-R5 MAIN     Ver";
const char* const USB_TAG = "KVX-R5 USB      Ver";

class ExchangePort final : public TransferPort
{
public:
    explicit ExchangePort (SimulatedControllerPort& controllerSide) : controller (controllerSide) {}

    bool sendCommand (const uint8_t* command, int length) override
    {
        progressAtCommand.push_back (exchange.currentProgress());
        return controller.sendCommand (command, length);
    }

    bool waitForResponse (int limitMs, TransferResponse& out) override { return exchange.waitForResponse (limitMs, out); }
    void setProgress (double fraction) override { exchange.setProgress (fraction); }
    void requestScreen (int screen) override { exchange.requestScreen (screen); }

    bool readUpdateFile (int fileIndex, std::vector<uint8_t>& contents) override
    {
        return controller.readUpdateFile (fileIndex, contents);
    }

    SimulatedControllerPort& controller;
    std::atomic<int> messageThreadWakeUps { 0 };
    TransferExchange exchange { [this] { ++messageThreadWakeUps; } };
    // Written on the update thread.
    std::vector<double> progressAtCommand;
};

FirmwareTransfer::ProbedFile probedFile (const char* tag, const std::vector<uint8_t>& file)
{
    return { tag, inspectUpdateData (file.data(), file.size(), tag) };
}
} // namespace

// Per record the message thread is woken once, by the answer; the progress
// rides along with it. Only the updating and the done screen wake it on
// their own, however many records go out.
TEST (TransferExchange, AnAnswerCostsTheMessageThreadOneWakeUp)
{
    for (const int mainRecords : { 1, 7, 300 })
    {
        const auto mainPayload = updfile::samplePayload (static_cast<size_t> (mainRecords) * 26, 1);
        const auto usbPayload = updfile::samplePayload (5 * 26, 2);
        const auto mainFile = updfile::makeUpdateFile (MAIN_TAG, "123", mainPayload);
        const auto usbFile = updfile::makeUpdateFile (USB_TAG, "123", usbPayload);
        SimulatedControllerPort controller (mainFile, usbFile, { { "group", "4" } });
        ExchangePort port (controller);

        std::atomic<bool> transferEnded { false };
        std::vector<double> progressAtAnswer;

        std::thread messageThread ([&] {
            TransferResponse answer {};

            while (controller.waitForResponse (TRANSFER_WAIT_FOREVER, answer) && ! transferEnded)
            {
                progressAtAnswer.push_back (port.exchange.currentProgress());
                port.exchange.deliverResponse (answer.data(), static_cast<int> (answer.size()), true);
            }
        });

        FirmwareTransfer transfer (port, probedFile (MAIN_TAG, mainFile), probedFile (USB_TAG, usbFile));
        const bool succeeded = transfer.run();
        transferEnded = true;
        controller.wakeWithZeroedResponse();
        messageThread.join();

        ASSERT_TRUE (succeeded) << mainRecords;
        EXPECT_EQ (controller.controller().receivedImage (FILE_NUMBER_MAIN), updfile::expectedImage (mainPayload));
        EXPECT_EQ (port.messageThreadWakeUps, 2) << mainRecords << " MAIN records";
        EXPECT_EQ (port.exchange.takeScreenRequest(), SCREEN_DONE);

        // Each answer shows the progress that was set before its command went out.
        EXPECT_EQ (progressAtAnswer, port.progressAtCommand) << mainRecords << " MAIN records";
        ASSERT_FALSE (progressAtAnswer.empty());
        EXPECT_DOUBLE_EQ (progressAtAnswer.back(), static_cast<double> (mainRecords + 5) / (mainRecords + 5));
    }
}

// A request is stored before the message thread is woken, so the wake-up
// always finds it; a later request replaces one not yet taken, and each is
// taken once.
TEST (TransferExchange, AScreenRequestIsThereWhenTheMessageThreadWakes)
{
    std::vector<int> foundOnWakeUp;
    TransferExchange* exchangeSeen = nullptr;
    TransferExchange exchange ([&] { foundOnWakeUp.push_back (exchangeSeen->takeScreenRequest()); });
    exchangeSeen = &exchange;

    exchange.requestScreen (SCREEN_UPDATING);
    exchange.requestScreen (SCREEN_FAILED);
    EXPECT_EQ (foundOnWakeUp, (std::vector<int> { SCREEN_UPDATING, SCREEN_FAILED }));
    EXPECT_EQ (exchange.takeScreenRequest(), -1);

    TransferExchange unattended ({});
    unattended.requestScreen (SCREEN_UPDATING);
    unattended.requestScreen (SCREEN_DONE);
    EXPECT_EQ (unattended.takeScreenRequest(), SCREEN_DONE);
    EXPECT_EQ (unattended.takeScreenRequest(), -1);
}

// An answer that came before the transfer started is not taken for the first
// answer of the transfer; a device change wakes the transfer with zeroes.
TEST (TransferExchange, AnswersReachOnlyAWaitingTransfer)
{
    TransferExchange exchange ({});
    const uint8_t early[] = { ACK_FILE_START, 0, 4, 0 };
    exchange.deliverResponse (early, sizeof (early), true);
    exchange.forgetSignalledResponse();

    TransferResponse out {};
    EXPECT_FALSE (exchange.waitForResponse (0, out));

    const uint8_t kept[] = { ACK_RECORD, 1, 1, 0 };
    exchange.deliverResponse (kept, sizeof (kept), false);
    EXPECT_FALSE (exchange.waitForResponse (0, out));

    exchange.wakeWithNoResponse();
    ASSERT_TRUE (exchange.waitForResponse (0, out));
    EXPECT_EQ (out, TransferResponse {});
}

// A controller that restarts right after its last answer: the removal comes
// in behind the answer and must not erase it; after the change every wait
// finds the zeroed answer at once, and input from whatever arrives later is
// not taken for an answer.
TEST (TransferExchange, ADeviceChangeKeepsTheAnswerBeforeItAndEndsTheAnswersAfterIt)
{
    TransferExchange exchange ([] {});
    TransferResponse answer {};
    answer[0] = ACK_FILE_END;

    exchange.deliverResponse (answer.data(), static_cast<int> (answer.size()), true);
    exchange.wakeWithNoResponse();

    TransferResponse taken {};
    ASSERT_TRUE (exchange.waitForResponse (0, taken));
    EXPECT_EQ (taken[0], ACK_FILE_END);

    TransferResponse later {};
    later[0] = ACK_RECORD;
    exchange.deliverResponse (later.data(), static_cast<int> (later.size()), true);

    for (int wait = 0; wait < 2; ++wait)
    {
        taken.fill (0xAA);
        ASSERT_TRUE (exchange.waitForResponse (TRANSFER_WAIT_FOREVER, taken));
        EXPECT_EQ (taken, TransferResponse {});
    }

    // A new transfer starts afresh.
    exchange.forgetSignalledResponse();
    EXPECT_FALSE (exchange.waitForResponse (0, taken));
}

// Only input that arrives after a command was written answers it: input that
// came while the transfer read its files, or after an earlier answer, is
// forgotten when the next command goes out.
TEST (TransferExchange, OnlyInputAfterTheCommandAnswersIt)
{
    TransferExchange exchange ({});
    exchange.forgetSignalledResponse();

    const uint8_t stray[] = { 0x11, 0x5A };
    exchange.deliverResponse (stray, sizeof (stray), true);
    ASSERT_TRUE (exchange.beginCommand());

    TransferResponse out {};
    EXPECT_FALSE (exchange.waitForResponse (0, out)) << "taken: " << int { out[0] };

    const uint8_t answer[] = { ACK_FILE_START, 1, 4, 0 };
    exchange.deliverResponse (answer, sizeof (answer), true);
    ASSERT_TRUE (exchange.waitForResponse (0, out));
    EXPECT_EQ (out[0], ACK_FILE_START);
    EXPECT_EQ (out[2], 4);
}

// A device change or a quit ends the transfer for good: no command may go out
// after it, and every wait, also one without limit that begins later, gets
// the zeroed answer at once, whatever input comes afterwards. The next
// transfer starts afresh.
TEST (TransferExchange, AWakeWithNoResponseStays)
{
    TransferExchange exchange ({});
    exchange.forgetSignalledResponse();
    ASSERT_TRUE (exchange.beginCommand());
    exchange.wakeWithNoResponse();

    const uint8_t fromTheNextController[] = { ACK_FILE_START, 1, 4, 0 };
    exchange.deliverResponse (fromTheNextController, sizeof (fromTheNextController), true);
    EXPECT_FALSE (exchange.beginCommand());

    for (int wait = 0; wait < 3; ++wait)
    {
        TransferResponse out {};
        out.fill (0xEE);
        // A limit of 0: a wait that would block without limit fails here instead.
        ASSERT_TRUE (exchange.waitForResponse (0, out)) << "wait " << wait;
        EXPECT_EQ (out, TransferResponse {}) << "wait " << wait;
    }

    exchange.forgetSignalledResponse();
    EXPECT_TRUE (exchange.beginCommand());
    TransferResponse out {};
    EXPECT_FALSE (exchange.waitForResponse (0, out));
}
