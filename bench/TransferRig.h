// One simulated controller on the bus and the updater's whole host path to it:
// the program's TransferLink runs FirmwareTransfer on a thread of its own,
// which writes through HidCtrl and hidlink, the controller answers with input
// reports, hidlink's reader thread posts the input message, and the calling
// thread, playing the message thread, pumps it to the bridge's window
// procedure, which hands the answer to the waiting transfer as the main
// component's link does. The update files lie in a folder of the rig's own,
// from which the link reads them as the program reads its own.
#pragma once

#include "transfer/TransferLink.h"
#include "files/UpdateFileFormat.h"
#include "os/UpdateFolder.h"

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

class TransferRig final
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
    ~TransferRig();

    // True when the bridge is open and has found the controller.
    bool isReady() const;

    // A link runs one transfer, as in the program: after one has run, the next
    // gets a new link, opened here (runTransfer calls this itself when needed;
    // a benchmark calls it before its clock starts). True when the new bridge
    // has found the controller.
    bool prepareTransfer();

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
    void openLink();
    static intptr_t rigProcedure (WindowHandle window, MessageCode message, uintptr_t wParam, intptr_t lParam);
    void postUpdate();
    void noteActivity (bool waiting, int waitLimitMs);

    const int recordCount;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> usbPayload;
    // The folder the update files are written to, and the link's view of it.
    juce::File folder;
    std::unique_ptr<UpdateFolder> updateFolder;
    // What the ready screen would have been built on.
    UpdateFileFacts probedMain;
    UpdateFileFacts probedUsb;
    int deviceId = -1;
    WindowHandle rigWindow = nullptr;
    std::unique_ptr<TransferLink> link;

    // The component's asynchronous update: one pending message at a time.
    std::atomic<bool> updatePending { false };
    // The transfer asked for the done or failed screen, its last act.
    bool endScreenTaken = false;
    std::atomic<int> requestedScreen { -1 };
    double shownProgress = 0.0;

    mutable std::mutex activityLock;
    Activity activity { std::chrono::steady_clock::now(), 0, false };

    TransferRig (const TransferRig&) = delete;
    TransferRig& operator= (const TransferRig&) = delete;
};
