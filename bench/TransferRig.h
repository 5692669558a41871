// One simulated controller on the bus and the updater's whole host path to it:
// FirmwareTransfer on a thread of its own writes through HidCtrl and hidlink,
// the controller answers with input reports, hidlink's reader thread posts the
// input message, and the calling thread, playing the message thread, pumps it
// to the bridge's window procedure, which hands the answer to the waiting
// transfer as the main component does.
#pragma once

#include "app/TransferPort.h"
#include "device/HidCtrl.h"
#include "device/HidHandler.h"

#include <platform_window.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class TransferRig final : private HidHandler,
                          private TransferPort
{
public:
    // A MAIN file of recordCount records (no USB file) for a KVX-R5 whose
    // reports take latencyMicros each way. Construct it on the thread that
    // will call runTransfer: that thread owns the bridge's hidden window.
    TransferRig (int recordCount, int latencyMicros);
    ~TransferRig() override;

    // True when the bridge is open and has found the controller.
    bool isReady() const;

    // One whole transfer; the calling thread pumps messages until it ends.
    // True when the controller acknowledged every record.
    bool runTransfer();

    // True when the controller holds exactly the records of the file.
    bool controllerHoldsTheFile() const;

    int getRecordCount() const { return recordCount; }

private:
    //==============================================================================
    void hidDeviceRemoved() override;
    void hidDeviceArrived() override;
    void hidInputChanged() override;

    bool sendCommand (const uint8_t* command, int length) override;
    bool waitForResponse (int limitMs, TransferResponse& out) override;
    void setProgress (double fraction) override;
    void requestScreen (int screen) override;
    std::unique_ptr<juce::InputStream> openUpdateFile (int fileIndex) override;

    //==============================================================================
    static intptr_t rigProcedure (WindowHandle window, MessageCode message, uintptr_t wParam, intptr_t lParam);
    void postUpdate();
    void wakeWithNoResponse();

    const int recordCount;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> mainFile;
    int deviceId = -1;
    HidCtrl ctrl;
    WindowHandle rigWindow = nullptr;

    // As in the main component: the message thread writes response under lock
    // and signals the auto-reset event on which the transfer waits.
    juce::CriticalSection lock;
    juce::WaitableEvent responseEvent { false };
    uint8_t response[TRANSFER_RESPONSE_SIZE] = {};

    // The component's asynchronous update: one pending message at a time.
    std::atomic<bool> updatePending { false };
    std::atomic<double> progress { 0.0 };
    std::atomic<int> requestedScreen { -1 };
    std::atomic<bool> transferEnded { false };
    double shownProgress = 0.0;

    TransferRig (const TransferRig&) = delete;
    TransferRig& operator= (const TransferRig&) = delete;
};
