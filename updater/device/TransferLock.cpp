#include "TransferLock.h"

#include "os/LoadedHidlink.h"

#include <cstdint>
#include <cstdio>

namespace
{
constexpr const char* NAME_PREFIX = "KVXUpdate.transfer";
// The identity is hashed to fit a lock name; a collision of two paths only makes
// one transfer wait for the other's end.
uint64_t fnv1a64 (const std::string& text)
{
    uint64_t hash = 0xcbf29ce484222325ULL;

    for (const char c : text)
    {
        hash ^= static_cast<uint8_t> (c);
        hash *= 0x100000001b3ULL;
    }

    return hash;
}

std::string hexOf (uint64_t value)
{
    char text[17];
    std::snprintf (text, sizeof (text), "%016llx", static_cast<unsigned long long> (value));
    return text;
}

// A simulated machine's locks are its own: every process has one, with the
// same ports, and the program under test runs against it unchanged.
std::string modelPrefix (int model)
{
    const std::string machine = simulatedMachineName();
    const std::string machinePart = machine.empty() ? std::string() : "." + hexOf (fnv1a64 (machine));
    return NAME_PREFIX + machinePart + ".model" + std::to_string (model);
}

// The port alone names the USB device: every interface of it, and the
// device again after its restart, is plugged there.
std::string deviceLockName (int model, const ControllerIdentity& identity)
{
    return modelPrefix (model) + ".device." + hexOf (fnv1a64 (identity.port));
}

std::string slotLockName (int model, int slot)
{
    return modelPrefix (model) + ".slot" + std::to_string (slot);
}
} // namespace

TransferLock::Outcome TransferLock::take (int model, const ControllerIdentity& identity)
{
    release();
    holderText.clear();
    problemText.clear();

    if (! identity.isKnown())
    {
        for (int slot = 0; slot < MODEL_SLOTS; ++slot)
        {
            const auto outcome = slots[static_cast<size_t> (slot)].take (slotLockName (model, slot));

            if (outcome != NamedLock::Outcome::taken)
                return refuse (outcome, slots[static_cast<size_t> (slot)]);
        }

        return Outcome::taken;
    }

    const auto pathOutcome = pathLock.take (deviceLockName (model, identity));

    if (pathOutcome != NamedLock::Outcome::taken)
        return refuse (pathOutcome, pathLock);

    // Any one free slot will do.
    for (int slot = 0; slot < MODEL_SLOTS; ++slot)
    {
        const auto outcome = slots[static_cast<size_t> (slot)].take (slotLockName (model, slot));

        if (outcome == NamedLock::Outcome::taken)
            return Outcome::taken;

        if (outcome == NamedLock::Outcome::failed)
            return refuse (outcome, slots[static_cast<size_t> (slot)]);
    }

    // Every slot is held: by a transfer to the whole model, or by as many
    // transfers to other paths as there are slots.
    return refuse (NamedLock::Outcome::busy, slots.back());
}

TransferLock::Outcome TransferLock::refuse (NamedLock::Outcome outcome, const NamedLock& refusing)
{
    holderText = refusing.holder();
    problemText = refusing.problem();
    release();
    return outcome == NamedLock::Outcome::busy ? Outcome::busy : Outcome::unguarded;
}

void TransferLock::release()
{
    pathLock.release();

    for (auto& slot : slots)
        slot.release();
}

bool TransferLock::isHeld() const noexcept
{
    if (pathLock.isHeld())
        return true;

    for (const auto& slot : slots)
        if (slot.isHeld())
            return true;

    return false;
}
