/*
 * Plugs a simulated controller into the bus, writes its update files to a temporary folder, and
 * runs whole transfers through a TransferLink. The link's requests reach rigProcedure as posted
 * messages, and the screen it takes from the link ends the pump loop in runTransfer. That loop
 * runs on the calling thread while the link transfers on its own. The static window procedure
 * finds its rig through one file-wide pointer, and building or destroying a rig resets the shared
 * bus, so only one rig can be in use at a time.
 */
#include "TransferRig.h"

#include "transfer/ScreenCodes.h"
#include "files/UpdateFiles.h"

#include <SimBus.h>
#include <UpdateFileBuilder.h>

#include <chrono>
#include <string>

namespace
{
constexpr uint16_t PRODUCT_R5 = 0xB3E5;
constexpr int MODEL_R5 = 1;
constexpr int FILE_NUMBER_OF_MAIN = 1;
constexpr int FILE_NUMBER_OF_USB = 2;
constexpr const char* FILE_VERSION = "123";

constexpr const char* RIG_WINDOW_CLASS = "KVX_BENCH_TRANSFER_RIG";
constexpr MessageCode RIG_MSG_UPDATE = PLATFORM_WM_USER + 0x50;

// The pump wakes at least this often to look at the transfer's end.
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

// Rounds up, so a short last record counts: RECORD_SIZE + 1 bytes give 2, and 0 bytes give 0.
int recordsFor (size_t payloadBytes)
{
    return static_cast<int> ((payloadBytes + updfile::RECORD_SIZE - 1) / updfile::RECORD_SIZE);
}

// The model's update file of this index (0 MAIN, 1 USB) in folder, probed as
// the ready screen probes it.
UpdateFileFacts writeUpdateFile (const juce::File& folder, const UpdateFolder& updateFolder, int fileIndex,
                                 const std::vector<uint8_t>& payload)
{
    const auto* files = filesForModel (MODEL_R5);
    const auto bytes = updfile::makeUpdateFile (files->tag[fileIndex], FILE_VERSION, payload);
    folder.getChildFile (files->fileName[fileIndex]).replaceWithData (bytes.data(), bytes.size());
    return inspectUpdateFileIn (updateFolder, files->fileName[fileIndex], files->tag[fileIndex]);
}

juce::File newFolder()
{
    // createTempFile only picks an unused name; the directory has to be made separately.
    auto folder = juce::File::createTempFile ("kvx-transfer-rig");
    folder.createDirectory();
    return folder;
}
} // namespace

TransferRig::TransferRig (int records, int latencyMicros) : TransferRig (mainFileOnly (records, latencyMicros))
{
}

// Members initialise in the order the header declares them: both payloads, the folder and
// updateFolder must stay ahead of the probed facts, which are built from them. The USB seed is one
// above the main seed (7 gives 8, 255 wraps to 0).
TransferRig::TransferRig (const Setup& setup)
    : recordCount (recordsFor (setup.mainPayloadBytes)),
      payload (updfile::samplePayload (setup.mainPayloadBytes, setup.payloadSeed)),
      usbPayload (updfile::samplePayload (setup.usbPayloadBytes, static_cast<uint8_t> (setup.payloadSeed + 1))),
      folder (newFolder()),
      updateFolder (std::make_unique<UpdateFolder> (folder)),
      probedMain (writeUpdateFile (folder, *updateFolder, 0, payload)),
      probedUsb (writeUpdateFile (folder, *updateFolder, 1, usbPayload))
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

    // Comes last because opening looks for the plugged controller and pumps messages, which
    // rigProcedure takes only once currentRig is set.
    openLink();
}

TransferRig::~TransferRig()
{
    // The link goes first: its callbacks capture this rig and post to the window destroyed below.
    link.reset();
    currentRig = nullptr;

    if (rigWindow != nullptr)
        platformDestroyWindow (rigWindow);

    platformUnregisterClass (RIG_WINDOW_CLASS, platformProgramModule());
    bus().reset();

    while (platformDispatchMessages() > 0)
    {
    }

    folder.deleteRecursively();
}

void TransferRig::openLink()
{
    // One bridge at a time: the library takes one client.
    link.reset();
    link = std::make_unique<TransferLink> (*updateFolder, [this] { postUpdate(); });
    link->onTransferAnswer = [this] { shownProgress = link->currentProgress(); };
    link->onTransferStep = [this] (bool waiting, int waitLimitMs) { noteActivity (waiting, waitLimitMs); };
    link->open (MODEL_R5);

    // Uses up an update still queued from a previous link, before runTransfer clears
    // endScreenTaken.
    while (platformDispatchMessages() > 0)
    {
    }
}

bool TransferRig::isReady() const
{
    return rigWindow != nullptr && link->isConnected();
}

bool TransferRig::prepareTransfer()
{
    // A link that has not started is kept, so a call made ahead of runTransfer leaves nothing to
    // reopen there.
    if (link->hasStarted())
        openLink();

    return isReady();
}

bool TransferRig::runTransfer()
{
    // The limit is fixed before the link is prepared, so any reopening counts towards the ten
    // minutes.
    const auto giveUpAt = std::chrono::steady_clock::now() + HANG_GUARD;
    return runTransfer ([giveUpAt] { return std::chrono::steady_clock::now() > giveUpAt; });
}

bool TransferRig::runTransfer (const std::function<bool()>& watchdog)
{
    prepareTransfer();
    endScreenTaken = false;
    // Restarts the activity clock, so another thread does not measure from the previous transfer's
    // last step.
    noteActivity (false, 0);
    // As at Start in the program: the link claims the controller and runs the
    // transfer on its thread.
    link->start (MODEL_R5, probedMain, probedUsb);

    // The message thread, until the transfer has asked for its end screen.
    bool cancelled = false;

    while (! endScreenTaken && ! link->hasEnded())
    {
        if (platformWaitForMessage (PUMP_WAIT_MS))
            platformDispatchMessages();

        // The watchdog is asked only while the transfer runs, and not again once it has said yes.
        // After a cancel the loop keeps pumping until the link ends.
        if (! cancelled && ! endScreenTaken && ! link->hasEnded() && watchdog())
        {
            link->stop();
            cancelled = true;
        }
    }

    // The transfer's thread ends right after its end screen request.
    link->stop();

    while (platformDispatchMessages() > 0)
    {
    }

    // Picks up a request that no message has collected; a negative value means none, and the
    // stored screen stays.
    const int screen = link->takeScreenRequest();

    if (screen >= 0)
        requestedScreen = screen;

    // A cancelled run counts as failed even if the link reports success.
    return link->succeeded() && ! cancelled && requestedScreen == SCREEN_DONE;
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
    // The three values change together under the lock, so a reader cannot pair one step's time
    // with another's wait limit.
    std::lock_guard<std::mutex> guard (activityLock);
    activity = { std::chrono::steady_clock::now(), waitLimitMs, waiting };
}

//==============================================================================
// Stands in for the component's asynchronous update, which the program posts
// for screen requests only.
void TransferRig::postUpdate()
{
    // exchange returns the old flag: three requests before the window handles the first post one
    // message.
    if (! updatePending.exchange (true))
        platformPostMessage (rigWindow, RIG_MSG_UPDATE, 0, 0);
}

intptr_t TransferRig::rigProcedure (WindowHandle window, MessageCode message, uintptr_t wParam, intptr_t lParam)
{
    if (message == RIG_MSG_UPDATE && currentRig != nullptr && currentRig->link != nullptr)
    {
        // Cleared before the link is read, so a request arriving meanwhile posts a new message
        // instead of being dropped.
        currentRig->updatePending = false;
        currentRig->shownProgress = currentRig->link->currentProgress();
        const int screen = currentRig->link->takeScreenRequest();

        if (screen >= 0)
            currentRig->requestedScreen = screen;

        // Once true it stays true, even if a later message finds no request.
        currentRig->endScreenTaken = currentRig->endScreenTaken || screen == SCREEN_DONE || screen == SCREEN_FAILED;
        return 0;
    }

    return platformDefaultWindowProcedure (window, message, wParam, lParam);
}
