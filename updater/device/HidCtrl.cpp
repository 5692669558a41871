#include "HidCtrl.h"

#include "HidUtil.h"

#include <algorithm>
#include <cstring>

HidCtrl::~HidCtrl()
{
    close();
}

bool HidCtrl::open (HidHandler* newHandler, int model, int onlyHidNo)
{
    return openWith (newHandler, [this, model, onlyHidNo] (HidUtil& newUtil) { return newUtil.open (this, model, onlyHidNo); });
}

bool HidCtrl::open (HidSession& session, HidHandler* newHandler, int model, int onlyHidNo)
{
    return openWith (newHandler, [&session, this, model, onlyHidNo] (HidUtil& newUtil) { return newUtil.open (session, this, model, onlyHidNo); });
}

bool HidCtrl::openWith (HidHandler* newHandler, const std::function<bool (HidUtil&)>& openUtil)
{
    // A second open starts afresh rather than leaking the first bridge.
    close();

    handler = newHandler;
    util = new HidUtil();
    connection = CONNECTION_NONE;
    firmwareVersion = 0;
    forgetInput();

    if (! openUtil (*util))
    {
        close();
        return false;
    }

    connection = findDevice() ? CONNECTION_FOUND : CONNECTION_NONE;

    if (connection != CONNECTION_NONE)
    {
        firmwareVersion = readFirmwareVersion();
        lastInputLength = readInput (lastInput, HID_INPUT_CAPACITY);
    }

    return true;
}

void HidCtrl::close()
{
    {
        // A write under way ends before the bridge under it goes.
        const std::lock_guard<std::mutex> guard (sendLock);
        claimState = Claim::none;
    }

    handler = nullptr;

    if (util != nullptr)
    {
        util->close();
        delete util;
        util = nullptr;
    }

    connection = CONNECTION_NONE;
}

bool HidCtrl::claim()
{
    const std::lock_guard<std::mutex> guard (sendLock);

    if (claimState == Claim::lost || connection == CONNECTION_NONE)
        return false;

    char path[HID_PATH_CAPACITY];

    if (util == nullptr || ! util->readDevicePath (path, sizeof (path)))
        return false;

    claimedPath = path;
    claimState = Claim::held;
    connection = CONNECTION_IN_USE;
    return true;
}

bool HidCtrl::send (const uint8_t* data, int length)
{
    const std::lock_guard<std::mutex> guard (sendLock);

    if (claimState != Claim::held)
        return false;

    // hidlink gives the HID number of a controller that left to one that came
    // before its next pass noticed either, and tells of neither; only the
    // path behind the number shows that another controller is there now.
    char path[HID_PATH_CAPACITY];

    if (util == nullptr || ! util->readDevicePath (path, sizeof (path)) || claimedPath != path)
    {
        claimState = Claim::lost;
        return false;
    }

    return writeOutput (data, length);
}

bool HidCtrl::claimLost()
{
    const std::lock_guard<std::mutex> guard (sendLock);
    return claimState == Claim::lost;
}

int HidCtrl::hidNo() const
{
    return util != nullptr ? util->getHidNo() : -1;
}

bool HidCtrl::findDevice()
{
    return util != nullptr && util->findDevice();
}

int HidCtrl::readFirmwareVersion()
{
    return util != nullptr ? util->readFirmwareVersion() : 0;
}

int HidCtrl::readInput (uint8_t* buffer, int length)
{
    if (buffer == nullptr || length <= 0)
        return 0;

    std::memset (buffer, 0, static_cast<size_t> (length));
    return util != nullptr ? util->readInput (buffer, length) : 0;
}

bool HidCtrl::writeOutput (const uint8_t* data, int length)
{
    return util != nullptr && util->writeOutput (data, length);
}

void HidCtrl::hidDeviceRemoved()
{
    // HidUtil has already forgotten the HID number.
    bool claimedOneLeft = false;

    {
        const std::lock_guard<std::mutex> guard (sendLock);

        if (claimState == Claim::held)
        {
            claimState = Claim::lost;
            claimedOneLeft = true;
        }
    }

    // Another controller of the model may take over for one that is merely
    // followed; the transfer's controller is never replaced.
    const bool handedOver = ! claimedOneLeft && connection == CONNECTION_FOUND && findDevice();
    connection = handedOver ? CONNECTION_FOUND : CONNECTION_NONE;

    if (connection != CONNECTION_NONE)
    {
        firmwareVersion = readFirmwareVersion();
        lastInputLength = readInput (lastInput, HID_INPUT_CAPACITY);

        if (handler != nullptr)
            handler->hidDeviceArrived();
    }
    else
    {
        firmwareVersion = 0;
        forgetInput();

        if (handler != nullptr)
            handler->hidDeviceRemoved();
    }
}

void HidCtrl::hidDeviceArrived()
{
    connection = CONNECTION_FOUND;
    firmwareVersion = readFirmwareVersion();
    lastInputLength = readInput (lastInput, HID_INPUT_CAPACITY);

    if (handler != nullptr)
        handler->hidDeviceArrived();
}

void HidCtrl::hidInputChanged()
{
    uint8_t input[HID_INPUT_CAPACITY];
    const int length = readInput (input, HID_INPUT_CAPACITY);

    // The input taken on an arrival may be the very data a queued input
    // message announces; the receiver sees each input once.
    if (length == lastInputLength && std::equal (input, input + length, lastInput))
        return;

    std::copy (input, input + length, lastInput);
    lastInputLength = length;

    if (handler != nullptr)
        handler->hidInputChanged();
}

void HidCtrl::forgetInput()
{
    std::memset (lastInput, 0, sizeof (lastInput));
    lastInputLength = 0;
}
