// One simulated controller on the bus and the updater's whole host path to it:
// FirmwareTransfer on a thread of its own writes through HidCtrl and hidlink,
// the controller answers with input reports, hidlink's reader thread posts the
// input message, and the calling thread, playing the message thread, pumps it
// to the bridge's window procedure, which hands the answer to the waiting
// transfer as the main component does.
#pragma once

#include "app/TransferExchange.h"
#include "app/TransferPort.h"
#include "device/HidCtrl.h"
#include "device/HidHandler.h"

#include <platform_window.h>

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TransferRig final : private HidHandler,
                          private TransferPort
{
public:
    // The files and the controller of one rig.
    struct Setup
    {
        size_t mainPayloadBytes = 0; // the records' bytes; a short last record is padded
        size_t usbPayloadBytes = 0;  // 0: no USB file
        uint8_t payloadSeed = 7;
        // The simulated controller's options (latency_us, group, faults ...).
        std::map<std::string, std::string> controllerOptions;
    };

    // A MAIN file of recordCount records (no USB file) for a KVX-R5 whose
    // reports take latencyMicros each way. Construct it on the thread that
    // will call runTransfer: that thread owns the bridge's hidden window.
    TransferRig (int recordCount, int latencyMicros);
    explicit TransferRig (const Setup& setup);
    ~TransferRig() override;

    // True when the bridge is open and has found the controller.
    bool isReady() const;

    // One whole transfer; the calling thread pumps messages until it ends.
    // True when the controller acknowledged every record.
    bool runTransfer();

    // As above; between messages, at least every 100 ms, the pump asks
    // watchdog whether to give up, and then cancels the transfer.
    bool runTransfer (const std::function<bool()>& watchdog);

    // True when the controller holds exactly the records of the files.
    bool controllerHoldsTheFile() const;

    int getRecordCount() const { return recordCount; }
    int getSimulatedDeviceId() const { return deviceId; }
    // The last screen the transfer asked for (SCREEN_...), -1 before any.
    int lastRequestedScreen() const { return requestedScreen; }

    // What the transfer thread does now, for a watchdog on another thread.
    struct Activity
    {
        std::chrono::steady_clock::time_point since; // of the last command or answer
        int waitLimitMs;                             // of the wait under way; TRANSFER_WAIT_FOREVER: none
        bool waiting;
    };
    Activity currentActivity() const;

private:
    //==============================================================================
    void hidDeviceRemoved() override;
    void hidDeviceArrived() override;
    void hidInputChanged() override;

    bool sendCommand (const uint8_t* command, int length) override;
    bool waitForResponse (int limitMs, TransferResponse& out) override;
    void setProgress (double fraction) override;
    void requestScreen (int screen) override;
    bool readUpdateFile (int fileIndex, std::vector<uint8_t>& contents) override;

    //==============================================================================
    static intptr_t rigProcedure (WindowHandle window, MessageCode message, uintptr_t wParam, intptr_t lParam);
    void postUpdate();
    void wakeWithNoResponse();

    void noteActivity (bool waiting, int waitLimitMs);

    const int recordCount;
    const int usbRecordCount;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> mainFile;
    std::vector<uint8_t> usbPayload;
    std::vector<uint8_t> usbFile;
    int deviceId = -1;
    HidCtrl ctrl;
    WindowHandle rigWindow = nullptr;

    // The main component's own exchange with the update thread; its wake-up
    // posts the rig's stand-in for the asynchronous update.
    TransferExchange exchange { [this] { postUpdate(); } };

    // The component's asynchronous update: one pending message at a time.
    std::atomic<bool> updatePending { false };
    std::atomic<bool> transferEnded { false };
    std::atomic<int> requestedScreen { -1 };
    double shownProgress = 0.0;

    mutable std::mutex activityLock;
    Activity activity { std::chrono::steady_clock::now(), 0, false };

    TransferRig (const TransferRig&) = delete;
    TransferRig& operator= (const TransferRig&) = delete;
};
