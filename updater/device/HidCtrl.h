#pragma once

#include "HidHandler.h"
#include "os/LoadedHidlink.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class HidSession;
class HidUtil;

// Connection states of HidCtrl::connection.
constexpr int CONNECTION_NONE = 0;
constexpr int CONNECTION_FOUND = 1;  // a controller of the model is connected
constexpr int CONNECTION_IN_USE = 2; // ... and claimed for a transfer: commands go to it alone

constexpr int HID_INPUT_CAPACITY = 256;

// The bridge between the updater and hidlink: keeps the connection state, the
// controller's firmware version and its last input, passes on only input that
// changed, decides what a removal means, and sends the transfer's commands.
//
// Commands go only to a controller claimed for a transfer, and only while it
// stays: once it leaves, the bridge may still follow a controller that comes
// (to read its firmware version), but writes to none again until it is
// opened anew. A claimed controller is never replaced by another of the model.
//
// Everything but send and claimLost runs on the message thread; send runs on
// the transfer thread, which is why connection is atomic.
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
    // As open, as one of the session's bridges: the controller of this HID
    // number (0 or more) alone.
    bool open (HidSession& session, HidHandler* handler, int model, int onlyHidNo);
    void close();

    // Takes the controller found for a transfer (CONNECTION_IN_USE); true when
    // one is connected and none claimed before has left since open.
    bool claim();
    // Writes one command to the claimed controller; false, and nothing
    // written, when none is claimed or the claimed one has left. Runs on the
    // transfer thread.
    bool send (const uint8_t* data, int length);
    // True once the claimed controller has left: told by a removal, or found
    // by send no longer behind its HID number. Callable from any thread.
    bool claimLost();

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
    bool openWith (HidHandler* handler, const std::function<bool (HidUtil&)>& openUtil);
    void forgetInput();

    enum class Claim
    {
        none,
        held,
        lost // the claimed controller left: nothing is written any more
    };

    // Makes send's check and write one step against a removal: a removal
    // waits for a write under way, and once it has marked the claim lost no
    // write starts, so a write never reaches a controller found after the
    // removal. Held for a write only, never across a handler call.
    std::mutex sendLock;
    Claim claimState = Claim::none; // guarded by sendLock
    // The claimed controller's system path, set by claim.
    std::string claimedPath;

    HidCtrl (const HidCtrl&) = delete;
    HidCtrl& operator= (const HidCtrl&) = delete;
};
