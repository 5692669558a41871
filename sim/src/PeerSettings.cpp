/*
 * Turns a device's option texts into settings, and checks single options on their own. readSetting
 * holds the rule for each setting and serves both uses: readPeerSettings applies it to a copy that
 * is handed over only when all options pass, and isValidPeerOption runs it on a scratch object.
 * Fault kinds are checked by a scratch FaultPlan instead, except latency_us. nextRevisionAfter
 * stands apart and works on a revision number alone.
 */
#include "PeerSettings.h"

#include "FaultPlan.h"
#include "TextNumbers.h"
#include "TraceReplay.h"

namespace kvxsim
{

namespace
{
constexpr uint16_t LARGEST_REVISION = 0xFFFF;
constexpr uint32_t LARGEST_DECIMAL_REVISION = 9999;

bool readSetting (const std::string& key, const std::string& value, PeerSettings& settings)
{
    uint32_t number = 0;

    if (key == "group")
    {
        if (! parseDecimal (value, MAX_GROUP_SIZE, number))
            return false;

        // MAX_GROUP_SIZE is 65535, so the cast loses nothing.
        settings.groupSize = static_cast<uint16_t> (number);
        return true;
    }

    if (key == "latency_us")
    {
        if (! parseDecimal (value, MAX_LATENCY_US, number))
            return false;

        settings.latencyMicros = number;
        return true;
    }

    if (key == "restart")
    {
        if (value != "0" && value != "1")
            return false;

        settings.restartAfterUpdate = value == "1";
        return true;
    }

    if (key == "next_rev")
    {
        uint16_t revision = 0;

        if (! parseHex4 (value, revision))
            return false;

        // 0000 is a valid revision, so a flag and not the value 0 tells that one was given.
        settings.hasNextRevision = true;
        settings.nextRevision = revision;
        return true;
    }

    if (key == "restart_ms")
    {
        if (! parseDecimal (value, MAX_RESTART_DELAY_MS, number))
            return false;

        settings.restartDelayMs = number;
        return true;
    }

    if (key == "sequence")
    {
        if (value != "0" && value != "1")
            return false;

        settings.countAnswers = value == "1";
        return true;
    }

    if (key == "replay")
    {
        if (! isReplayName (value))
            return false;

        settings.replayName = value;
        return true;
    }

    if (key == "replay_speed")
    {
        if (! parseDecimal (value, MAX_REPLAY_SPEED, number))
            return false;

        settings.replaySpeed = number;
        return true;
    }

    // A key not known here passes: readPeerSettings hands over the whole map, with fault kinds and
    // options of other owners in it.
    return true;
}
} // namespace

bool readPeerSettings (const std::map<std::string, std::string>& options, PeerSettings& settings)
{
    PeerSettings result = settings;

    for (const auto& [key, value] : options)
        if (! readSetting (key, value, result))
            return false;

    settings = result;
    return true;
}

bool checkPeerOption (const std::string& key, const std::string& value, std::string& reason)
{
    reason.clear();

    // A trace that cannot be replayed refuses the device when it is described,
    // with the reason, rather than leaving a device that answers nothing.
    if (key == "replay")
    {
        ReplayTrace trace;
        return loadReplayTrace (value, trace, reason);
    }

    return isValidPeerOption (key, value);
}

bool isValidPeerOption (const std::string& key, const std::string& value)
{
    // latency_us is both a setting and a fault kind with the same argument.
    if (FaultPlan::isFaultKind (key) && key != "latency_us")
    {
        // Only the result of set matters; the plan is thrown away, so checking a fault does not
        // arm it.
        FaultPlan scratch;
        return scratch.set (key, value);
    }

    PeerSettings scratch;
    return readSetting (key, value, scratch);
}

uint16_t nextRevisionAfter (uint16_t revision)
{
    uint32_t decimal = 0;
    bool allDecimalDigits = true;

    for (int shift = 12; shift >= 0; shift -= 4)
    {
        // Reads the four hex digits as if they were decimal: 0x0199 gives 199. In 0x01A0 the digit
        // A clears allDecimalDigits, and decimal is then not used.
        const uint32_t digit = (revision >> shift) & 0xF;
        allDecimalDigits = allDecimalDigits && digit <= 9;
        decimal = decimal * 10 + digit;
    }

    if (! allDecimalDigits)
        return revision == LARGEST_REVISION ? revision : static_cast<uint16_t> (revision + 1);

    // 9999 stays as it is, since 10000 would need a fifth digit.
    if (decimal >= LARGEST_DECIMAL_REVISION)
        return revision;

    ++decimal;
    uint16_t next = 0;

    // Packs the decimal digits back, four bits each: 200 splits into 0, 2, 0, 0 and becomes
    // 0x0200.
    for (uint32_t place = 1000; place > 0; place /= 10)
        next = static_cast<uint16_t> ((next << 4) | ((decimal / place) % 10));

    return next;
}

} // namespace kvxsim
