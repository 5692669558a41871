#include "TransferLock.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
constexpr const char* NAME_PREFIX = "KVXUpdate.transfer";
constexpr const char* SCOPE_VARIABLE = "KVX_TRANSFER_LOCK_SCOPE";

// The path is hashed to fit a lock name; a collision of two paths only makes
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

// The simulated flavour of hidlink is a machine of its own in each process,
// whose devices have the same paths as every other process's. Tests that run
// side by side name a scope of their own, so that only the updaters of one
// simulated machine lock each other out. Unset, the scope is the machine.
std::string modelPrefix (int model)
{
    const char* scope = std::getenv (SCOPE_VARIABLE);
    const std::string scopePart = scope != nullptr && scope[0] != '\0' ? "." + hexOf (fnv1a64 (scope)) : std::string();
    return NAME_PREFIX + scopePart + ".model" + std::to_string (model);
}

std::string pathLockName (int model, const std::string& devicePath)
{
    return modelPrefix (model) + ".device." + hexOf (fnv1a64 (devicePath));
}

std::string slotLockName (int model, int slot)
{
    return modelPrefix (model) + ".slot" + std::to_string (slot);
}
} // namespace

TransferLock::Outcome TransferLock::take (int model, const std::string& devicePath)
{
    release();
    holderText.clear();
    problemText.clear();

    if (devicePath.empty())
    {
        for (int slot = 0; slot < MODEL_SLOTS; ++slot)
        {
            const auto outcome = slots[static_cast<size_t> (slot)].take (slotLockName (model, slot));

            if (outcome != NamedLock::Outcome::taken)
                return refuse (outcome, slots[static_cast<size_t> (slot)]);
        }

        return Outcome::taken;
    }

    const auto pathOutcome = pathLock.take (pathLockName (model, devicePath));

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
