#include "TransferRig.h"

#include "app/FirmwareTransfer.h"
#include "app/ScreenCodes.h"

#include <SimBus.h>
#include <UpdateFileBuilder.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace
{
constexpr uint16_t PRODUCT_R5 = 0xB3E5;
constexpr int MODEL_R5 = 1;
constexpr int FILE_NUMBER_OF_MAIN = 1;
constexpr int FILE_NUMBER_OF_USB = 2;
constexpr const char* MAIN_TAG = "KVX-R5 MAIN FIRMWAR";
constexpr const char* USB_TAG = "KVX-R5 USB FIRMWARE";
constexpr const char* FILE_VERSION = "123";
constexpr uint8_t PAYLOAD_SEED = 7;

constexpr const char* RIG_WINDOW_CLASS = "KVX_BENCH_TRANSFER_RIG";
constexpr MessageCode RIG_MSG_UPDATE = PLATFORM_WM_USER + 0x50;
constexpr MessageCode RIG_MSG_TRANSFER_ENDED = PLATFORM_WM_USER + 0x51;

// The pump wakes at least this often to look at the transfer's end flag.
constexpr int PUMP_WAIT_MS = 100;
// Only a broken path gets near this; the transfer is then cancelled.
constexpr auto HANG_GUARD = std::chrono::minutes (10);

TransferRig* currentRig = nullptr;

kvxsim::SimBus& bus() { return kvxsim::SimBus::instance(); }
} // namespace

//==============================================================================
namespace
{
TransferRig::Setup mainFileOnly (int records, int latencyMicros)
{
    TransferRig::Setup setup;
    setup.mainPayloadBytes = static_cast<size_t> (records) * updfile::RECORD_SIZE;
    setup.controllerOptions = { { "latency_us", std::to_string (latencyMicros) }, { "restart", "0" } };
    return setup;
}

int recordsFor (size_t payloadBytes)
{
    return static_cast<int> ((payloadBytes + updfile::RECORD_SIZE - 1) / updfile::RECORD_SIZE);
}
} // namespace

TransferRig::TransferRig (int records, int latencyMicros) : TransferRig (mainFileOnly (records, latencyMicros))
{
}

TransferRig::TransferRig (const Setup& setup)
    : recordCount (recordsFor (setup.mainPayloadBytes)),
      usbRecordCount (recordsFor (setup.usbPayloadBytes)),
      payload (updfile::samplePayload (setup.mainPayloadBytes, setup.payloadSeed)),
      mainFile (updfile::makeUpdateFile (MAIN_TAG, FILE_VERSION, payload)),
      usbPayload (updfile::samplePayload (setup.usbPayloadBytes, static_cast<uint8_t> (setup.payloadSeed + 1))),
      usbFile (updfile::makeUpdateFile (USB_TAG, FILE_VERSION, usbPayload))
{
    bus().reset();

    kvxsim::SimDeviceConfig controller;
    controller.productId = PRODUCT_R5;
    controller.options = setup.controllerOptions;
    deviceId = bus().plug (controller);

    const ModuleHandle module = platformProgramModule();
    platformRegisterClass (RIG_WINDOW_CLASS, module, rigProcedure);
    rigWindow = platformCreateHiddenWindow (RIG_WINDOW_CLASS, RIG_WINDOW_CLASS, module);
    currentRig = this;

    ctrl.open (this, MODEL_R5);

    while (platformDispatchMessages() > 0)
    {
    }
}

TransferRig::~TransferRig()
{
    ctrl.close();
    currentRig = nullptr;

    if (rigWindow != nullptr)
        platformDestroyWindow (rigWindow);

    platformUnregisterClass (RIG_WINDOW_CLASS, platformProgramModule());
    bus().reset();

    while (platformDispatchMessages() > 0)
    {
    }
}

bool TransferRig::isReady() const
{
    return rigWindow != nullptr && ctrl.connection != CONNECTION_NONE;
}

bool TransferRig::runTransfer()
{
    const auto giveUpAt = std::chrono::steady_clock::now() + HANG_GUARD;
    return runTransfer ([giveUpAt] { return std::chrono::steady_clock::now() > giveUpAt; });
}

bool TransferRig::runTransfer (const std::function<bool()>& watchdog)
{
    exchange.forgetSignalledResponse();
    // As at Start in the program: only the claimed controller gets commands.
    ctrl.claim();
    transferEnded = false;
    noteActivity (false, 0);

    const FirmwareTransfer::ProbedFile probedMain { MAIN_TAG, inspectUpdateData (mainFile.data(), mainFile.size(), MAIN_TAG) };
    const FirmwareTransfer::ProbedFile probedUsb { USB_TAG, inspectUpdateData (usbFile.data(), usbFile.size(), USB_TAG) };
    FirmwareTransfer transfer (*this, probedMain, probedUsb);
    bool acknowledged = false;

    // The update thread.
    std::thread updateThread ([this, &transfer, &acknowledged] {
        acknowledged = transfer.run();
        transferEnded = true;
        platformPostMessage (rigWindow, RIG_MSG_TRANSFER_ENDED, 0, 0);
    });

    // The message thread.
    bool cancelled = false;

    while (! transferEnded)
    {
        if (platformWaitForMessage (PUMP_WAIT_MS))
            platformDispatchMessages();

        if (! cancelled && ! transferEnded && watchdog())
        {
            transfer.cancel();
            wakeWithNoResponse();
            cancelled = true;
        }
    }

    updateThread.join();

    while (platformDispatchMessages() > 0)
    {
    }

    return acknowledged && ! cancelled && requestedScreen == SCREEN_DONE;
}

bool TransferRig::controllerHoldsTheFile() const
{
    const auto* controller = bus().peer (deviceId);
    return controller != nullptr && controller->receivedImage (FILE_NUMBER_OF_MAIN) == updfile::expectedImage (payload)
        && controller->receivedImage (FILE_NUMBER_OF_USB) == updfile::expectedImage (usbPayload);
}

TransferRig::Activity TransferRig::currentActivity() const
{
    std::lock_guard<std::mutex> guard (activityLock);
    return activity;
}

void TransferRig::noteActivity (bool waiting, int waitLimitMs)
{
    std::lock_guard<std::mutex> guard (activityLock);
    activity = { std::chrono::steady_clock::now(), waitLimitMs, waiting };
}

//==============================================================================
// During a transfer the component only wakes the transfer on device events.
void TransferRig::hidDeviceRemoved() { wakeWithNoResponse(); }
void TransferRig::hidDeviceArrived() { wakeWithNoResponse(); }

void TransferRig::hidInputChanged()
{
    exchange.deliverResponse (ctrl.lastInput, ctrl.lastInputLength, true);
    shownProgress = exchange.currentProgress();
}

void TransferRig::wakeWithNoResponse()
{
    exchange.wakeWithNoResponse();
}

//==============================================================================
bool TransferRig::sendCommand (const uint8_t* command, int length)
{
    noteActivity (false, 0);
    return exchange.beginCommand() && ctrl.send (command, length);
}

bool TransferRig::waitForResponse (int limitMs, TransferResponse& out)
{
    noteActivity (true, limitMs);
    const bool answered = exchange.waitForResponse (limitMs, out);
    noteActivity (false, 0);
    return answered;
}

void TransferRig::setProgress (double fraction)
{
    exchange.setProgress (fraction);
}

void TransferRig::requestScreen (int screen)
{
    requestedScreen = screen;
    exchange.requestScreen (screen);
}

bool TransferRig::readUpdateFile (int fileIndex, std::vector<uint8_t>& contents)
{
    if (fileIndex != 0 && fileIndex != 1)
        return false;

    contents = fileIndex == 0 ? mainFile : usbFile;
    return true;
}

//==============================================================================
// Stands in for the component's asynchronous update, which the program posts
// for screen requests only.
void TransferRig::postUpdate()
{
    if (! updatePending.exchange (true))
        platformPostMessage (rigWindow, RIG_MSG_UPDATE, 0, 0);
}

intptr_t TransferRig::rigProcedure (WindowHandle window, MessageCode message, uintptr_t wParam, intptr_t lParam)
{
    if (message == RIG_MSG_UPDATE && currentRig != nullptr)
    {
        currentRig->updatePending = false;
        currentRig->shownProgress = currentRig->exchange.currentProgress();
        currentRig->exchange.takeScreenRequest();

        return 0;
    }

    return platformDefaultWindowProcedure (window, message, wParam, lParam);
}
