#include "TransferLink.h"

#include "record/TransferTrace.h"

#include "device/HidCtrl.h"
#include "files/UpdateFiles.h"
#include "os/UpdateFolder.h"

#include <utility>

namespace
{
constexpr const char* THREAD_NAME = "FirmwareTransfer";
// The message thread writes the trace's lines out when this many are kept,
// so that a long transfer keeps little in memory.
constexpr size_t TRACE_FLUSH_BYTES = 64 * 1024;
} // namespace

TransferLink::TransferLink (const UpdateFolder& updateFolder, std::function<void()> wakeMessageThread)
    : juce::Thread (THREAD_NAME),
      folder (updateFolder),
      exchange (std::move (wakeMessageThread)),
      hidCtrl (std::make_unique<HidCtrl>())
{
}

TransferLink::~TransferLink()
{
    close();
}

void TransferLink::recordTo (TransferTrace* traceToUse)
{
    trace = traceToUse;
    tracedHidNo = hidCtrl->hidNo();
}

//==============================================================================
bool TransferLink::open (int model, int onlyHidNo)
{
    return hidCtrl->open (this, model, onlyHidNo);
}

bool TransferLink::open (HidSession& session, int model, int controllerHidNo)
{
    return hidCtrl->open (session, this, model, controllerHidNo);
}

void TransferLink::close()
{
    // The transfer must end before the bridge it writes to goes.
    stop();
    hidCtrl->close();
}

bool TransferLink::isConnected() const
{
    return hidCtrl->connection != CONNECTION_NONE;
}

int TransferLink::firmwareVersion() const
{
    return hidCtrl->firmwareVersion;
}

int TransferLink::hidNo() const
{
    return hidCtrl->hidNo();
}

int TransferLink::inputLength() const
{
    return hidCtrl->lastInputLength;
}

//==============================================================================
bool TransferLink::start (int model, const UpdateFileFacts& mainFile, const UpdateFileFacts& usbFile)
{
    const auto* files = filesForModel (model);

    if (started || files == nullptr)
        return false;

    started = true;
    transferModel = model;
    tracedHidNo = hidCtrl->hidNo();
    exchange.forgetSignalledResponse();

    // Claimed on this thread, in order with the device events: a removal
    // handled from now on leaves the bridge writing to nothing, however long
    // the files take to read before the first command.
    if (! hidCtrl->claim())
    {
        deviceChanged = true;
        wakeTransferWithNoResponse();
    }

    TransferPort& port = *this;
    transfer = std::make_unique<FirmwareTransfer> (port,
                                                   FirmwareTransfer::ProbedFile { files->tag[0], mainFile },
                                                   FirmwareTransfer::ProbedFile { files->tag[1], usbFile });
    startThread();
    return true;
}

void TransferLink::stop()
{
    if (transfer != nullptr)
        transfer->cancel();

    wakeTransferWithNoResponse();
    stopThread (-1);
}

const FirmwareTransfer* TransferLink::transferDone() const
{
    return ended ? transfer.get() : nullptr;
}

void TransferLink::run()
{
    if (transfer != nullptr)
        success = transfer->run();

    ended = true;
}

//==============================================================================
void TransferLink::requestScreen (int screen)
{
    exchange.requestScreen (screen);
}

int TransferLink::takeScreenRequest()
{
    return exchange.takeScreenRequest();
}

double TransferLink::currentProgress() const
{
    return exchange.currentProgress();
}

void TransferLink::wakeTransferWithNoResponse()
{
    exchange.wakeWithNoResponse();
}

//==============================================================================
void TransferLink::hidDeviceRemoved()
{
    if (trace != nullptr)
        trace->deviceRemoved (tracedHidNo);

    if (started)
    {
        deviceChanged = deviceChanged || ! ended;
        wakeTransferWithNoResponse();

        if (onControllerChangeAfterStart)
            onControllerChangeAfterStart (false, 0);
    }
    else if (onControllerChange)
    {
        onControllerChange (false, -1);
    }
}

void TransferLink::hidDeviceArrived()
{
    tracedHidNo = hidCtrl->hidNo();

    if (trace != nullptr)
        trace->deviceArrived (tracedHidNo, hidCtrl->firmwareVersion);

    if (started)
    {
        deviceChanged = deviceChanged || ! ended;
        wakeTransferWithNoResponse();

        if (onControllerChangeAfterStart)
            onControllerChangeAfterStart (true, hidCtrl->firmwareVersion);
    }
    else if (onControllerChange)
    {
        onControllerChange (true, hidCtrl->firmwareVersion);
    }
}

void TransferLink::hidInputChanged()
{
    if (trace != nullptr)
    {
        tracedHidNo = hidCtrl->hidNo();
        if (trace->report (TransferTrace::Direction::in, tracedHidNo, hidCtrl->lastInput, hidCtrl->lastInputLength) >= TRACE_FLUSH_BYTES)
            trace->flush();
    }

    exchange.deliverResponse (hidCtrl->lastInput, hidCtrl->lastInputLength, started);

    // The progress comes with the answers rather than with a wake-up of its own.
    if (started && onTransferAnswer)
        onTransferAnswer();
}

//==============================================================================
bool TransferLink::sendCommand (const uint8_t* command, int length)
{
    if (onTransferStep)
        onTransferStep (false, 0);

    // After a device change or a stop nothing more goes out, to any controller.
    if (! exchange.beginCommand())
        return false;

    // Recorded before it is written: its answer may reach the trace before
    // the write returns.
    if (trace != nullptr)
        trace->report (TransferTrace::Direction::out, hidCtrl->hidNo(), command, length);

    if (hidCtrl->send (command, length))
        return true;

    if (trace != nullptr)
        trace->writeFailed (hidCtrl->hidNo());

    // The controller left without a removal being told (another took its HID
    // number first): a device change all the same, which no message will report.
    if (hidCtrl->claimLost())
    {
        deviceChanged = true;
        wakeTransferWithNoResponse();
    }

    return false;
}

bool TransferLink::waitForResponse (int limitMs, TransferResponse& out)
{
    if (onTransferStep)
        onTransferStep (true, limitMs);

    const bool answered = exchange.waitForResponse (limitMs, out);

    if (onTransferStep)
        onTransferStep (false, 0);

    return answered;
}

void TransferLink::setProgress (double fraction)
{
    exchange.setProgress (fraction);
}

bool TransferLink::readUpdateFile (int fileIndex, std::vector<uint8_t>& contents)
{
    const auto* files = filesForModel (transferModel);

    if (files == nullptr || fileIndex < 0 || fileIndex > 1)
        return false;

    const bool read = ::readUpdateFile (folder, files->fileName[fileIndex], contents);

    if (onUpdateFileReadAgain)
        onUpdateFileReadAgain (fileIndex);

    return read;
}
