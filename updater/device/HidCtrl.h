#pragma once

#include "HidHandler.h"

#include <atomic>
#include <cstdint>

class HidUtil;

// Connection states of HidCtrl::connection.
constexpr int CONNECTION_NONE = 0;
constexpr int CONNECTION_FOUND = 1;  // a controller of the model is connected
constexpr int CONNECTION_IN_USE = 2; // ... and at least one command was sent to it

constexpr int HID_INPUT_CAPACITY = 256;

// The bridge between the updater and hidlink: keeps the connection state, the
// controller's firmware version and its last input, passes on only input that
// changed, decides what a removal means, and sends the transfer's commands.
//
// Everything but send runs on the message thread; send runs on the transfer
// thread, which is why connection is atomic.
class HidCtrl : public HidHandler
{
public:
    HidCtrl() = default;
    virtual ~HidCtrl();

    // Opens hidlink and looks for a controller of the model. No handler
    // operation is called during open. False (and closed) when the bridge
    // cannot be opened; the updater then behaves as if nothing is connected.
    // With onlyHidNo >= 0 no other HID number is ever taken.
    bool open (HidHandler* handler, int model, int onlyHidNo = -1);
    void close();

    // Writes one command to the controller; false, and nothing written, when
    // none is connected.
    bool send (const uint8_t* data, int length);

    bool findDevice();
    int readFirmwareVersion();
    // Zeroes the buffer, then copies the latest input into it; bytes read.
    int readInput (uint8_t* buffer, int length);
    bool writeOutput (const uint8_t* data, int length);
    // The HID number of the controller in use, -1 when none.
    int hidNo() const;

    void hidDeviceRemoved() override;
    void hidDeviceArrived() override;
    void hidInputChanged() override;

    // Read directly by the receiver on the message thread.
    HidHandler* handler = nullptr;
    HidUtil* util = nullptr;
    std::atomic<int> connection { CONNECTION_NONE };
    int firmwareVersion = 0;
    uint8_t lastInput[HID_INPUT_CAPACITY] = {};
    int lastInputLength = 0;

private:
    void forgetInput();

    HidCtrl (const HidCtrl&) = delete;
    HidCtrl& operator= (const HidCtrl&) = delete;
};
