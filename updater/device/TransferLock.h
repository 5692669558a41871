#pragma once

#include "device/ControllerIdentity.h"
#include "os/NamedLock.h"

#include <array>
#include <string>

// Keeps two updaters, in one process or in two, from sending to one controller
// at the same time: their commands would interleave and leave it without
// working firmware. A front end takes the lock just before its transfer's first
// command and keeps it until the transfer has ended; one that is refused sends
// nothing. It takes nothing on hidlink's side: a client that only holds the
// library, and sends nothing, lets a transfer through.
//
// A controller is known by its model and by its USB device (its identity), so
// that two updaters that reach one controller through two of its HID
// interfaces meet at one lock. Without the identity (a system that tells no
// port) the lock covers every controller of the model. So that a transfer to a known path and one to the
// whole model still exclude each other, the model's part is a shared lock made
// of MODEL_SLOTS named locks:
// - a transfer to a known path holds its path's lock and one free slot;
// - a transfer to the whole model holds every slot.
// Two transfers to one path meet at the path's lock; one to a path and one to
// the whole model meet at the slot that the first holds; transfers to two paths
// go ahead side by side. Slots are taken in one order, and a taker that is
// refused gives back what it took before it returns. Two takers racing for
// slots may both be refused; neither sends anything then.
//
// Released at destruction and when the process ends; see NamedLock. Nothing
// the user sets changes the names. Against the simulated flavour of hidlink,
// which is a machine of its own in each process, the locks are that
// machine's (os/LoadedHidlink.h).
class TransferLock final
{
public:
    enum class Outcome
    {
        taken,
        busy,     // another transfer holds the controller (or every one of the model)
        unguarded // the system would not make the locks; problem() says why
    };

    TransferLock() = default;

    // An unknown identity takes the whole model. A held lock is released first.
    Outcome take (int model, const ControllerIdentity& identity);
    void release();
    bool isHeld() const noexcept;

    // After busy: the process that holds it, as the system tells ("kvx-update
    // (pid 1234)" on Linux); empty when it does not.
    const std::string& holder() const noexcept { return holderText; }
    // After unguarded: why.
    const std::string& problem() const noexcept { return problemText; }

    // How many transfers to known controllers of one model may run side by side.
    static constexpr int MODEL_SLOTS = 16;

private:
    Outcome refuse (NamedLock::Outcome outcome, const NamedLock& refusing);

    NamedLock pathLock;
    std::array<NamedLock, MODEL_SLOTS> slots;
    std::string holderText;
    std::string problemText;

    TransferLock (const TransferLock&) = delete;
    TransferLock& operator= (const TransferLock&) = delete;
};
