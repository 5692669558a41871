#pragma once

#include "FirmwareTransfer.h"
#include "TransferExchange.h"
#include "TransferPort.h"

#include "device/HidHandler.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class HidCtrl;
class HidSession;
class TransferTrace;
class UpdateFolder;

// The transfer's device side: owns the device bridge and is its receiver,
// runs FirmwareTransfer on a thread of its own and serves it as its port.
// A command goes from the transfer straight to the bridge, and the
// controller's answer comes from the bridge straight into the exchange the
// transfer waits on; the screens learn only what they show (the controller
// coming and going, the progress, the screens the transfer asks for).
//
// Everything but the transfer's thread runs on the thread that opened the
// bridge (the message thread): device events, start, stop and the queries.
class TransferLink final : private HidHandler,
                           private TransferPort,
                           private juce::Thread
{
public:
    // wakeMessageThread asks the message thread to call takeScreenRequest soon;
    // it is called from any thread. Update files are read from folder, which
    // outlives the link.
    TransferLink (const UpdateFolder& folder, std::function<void()> wakeMessageThread);
    ~TransferLink() override;

    // Told on the message thread when the controller in use comes or goes
    // while no transfer has started (present, and its firmware version).
    std::function<void (bool present, int firmwareVersion)> onControllerChange;
    // Told on the message thread with each answer that reaches the transfer.
    std::function<void()> onTransferAnswer;
    // Told on the message thread when, once the transfer has started, the
    // controller in use leaves or a controller of the model is taken again
    // (present, and its firmware version). After a completed update this is the
    // controller restarting; it never asks for a screen.
    std::function<void (bool present, int firmwareVersion)> onControllerChangeAfterStart;
    // Told on the transfer's thread after each update file has been read again
    // for the transfer (file index 0 MAIN, 1 USB), before the first command
    // goes out; lets a test act in that window. Set it before start.
    std::function<void (int fileIndex)> onUpdateFileReadAgain;
    // Told on the transfer's thread as each command goes out (waiting false),
    // and as each wait for an answer begins (waiting true, with its limit in
    // milliseconds or TRANSFER_WAIT_FOREVER) and ends (waiting false); lets a
    // watchdog tell a transfer that waits from one that is stuck. Set it
    // before start.
    std::function<void (bool waiting, int waitLimitMs)> onTransferStep;

    // Records every command as it goes to the bridge, every answer as it
    // reaches the exchange and every device event into the trace, once the
    // trace has begun; null records nothing. The trace outlives the link.
    // Set it before start, on the message thread.
    void recordTo (TransferTrace* trace);

    //==============================================================================
    // Opens the bridge for the model's controller; with onlyHidNo >= 0 only that
    // HID number is taken. False when the bridge cannot be opened: the link
    // then behaves as if no controller were connected.
    bool open (int model, int onlyHidNo = -1);
    // As open, over the session's hidlink client: one of several links, each
    // with the controller of its own HID number.
    bool open (HidSession& session, int model, int hidNo);
    // Ends a running transfer first (see stop), then closes the bridge.
    void close();

    bool isConnected() const;
    int firmwareVersion() const;
    // The HID number in use, -1 when none.
    int hidNo() const;
    // Bytes of the controller's latest input; 0 when the bridge has no reader
    // for it (the device could be found but not opened).
    int inputLength() const;

    //==============================================================================
    // Starts the transfer of the model's files as the probe found them; false
    // when one has been started before (it runs at most once per link). The
    // controller in use is claimed here: commands go to it alone, and once it
    // leaves to none. A controller already gone fails the transfer at once,
    // as a device change would.
    bool start (int model, const UpdateFileFacts& mainFile, const UpdateFileFacts& usbFile);
    bool hasStarted() const noexcept { return started; }
    // True once a started transfer has ended by itself or by stop.
    bool hasEnded() const noexcept { return ended; }
    // Makes a running transfer fail at its next step and waits for its thread.
    void stop();

    // The transfer once started (its progress queries work while it runs).
    const FirmwareTransfer* transferUnderWay() const { return transfer.get(); }

    // After the transfer has ended: what it did.
    bool succeeded() const noexcept { return success; }
    const FirmwareTransfer* transferDone() const;
    // True when the controller in use left (or another arrived) between Start
    // and the transfer's end; its zeroed answer is then what failed the
    // transfer, and no command went out after the change.
    bool controllerChangedDuringTransfer() const noexcept { return deviceChanged; }

    //==============================================================================
    // Between the transfer and the screens.
    void requestScreen (int screen) override;
    int takeScreenRequest();
    double currentProgress() const;

private:
    //==============================================================================
    void hidDeviceRemoved() override;
    void hidDeviceArrived() override;
    void hidInputChanged() override;

    bool sendCommand (const uint8_t* command, int length) override;
    bool waitForResponse (int limitMs, TransferResponse& out) override;
    void setProgress (double fraction) override;
    bool readUpdateFile (int fileIndex, std::vector<uint8_t>& contents) override;

    void run() override;
    void wakeTransferWithNoResponse();

    //==============================================================================
    const UpdateFolder& folder;
    int transferModel = 0;
    TransferExchange exchange;
    std::unique_ptr<HidCtrl> hidCtrl;
    std::unique_ptr<FirmwareTransfer> transfer;
    TransferTrace* trace = nullptr;
    // The HID number device events are recorded with: a removal is told after
    // the bridge has forgotten it. The message thread's own.
    int tracedHidNo = -1;
    // Set on the message thread when the transfer starts. From then on device
    // events only wake the transfer; they never ask for a screen of their own,
    // so the transfer's request for the done or failed screen cannot be
    // overwritten, and an answer that arrives before the updating screen is
    // shown still reaches the transfer.
    bool started = false;
    std::atomic<bool> ended { false };
    std::atomic<bool> success { false };
    std::atomic<bool> deviceChanged { false };

    JUCE_DECLARE_NON_COPYABLE (TransferLink)
};
