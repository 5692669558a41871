/*
 * Decides which misbehaviour strikes which report. set turns a relative count into an absolute
 * report or record number, and noteReport advances the counters and compares them with those
 * numbers. With 5 reports seen, "wrong_code:2" is stored as 7 and strikes when the counter reaches
 * 7. Nothing here locks, so set and noteReport must not run at the same time.
 */
#include "FaultPlan.h"

#include "TextNumbers.h"

namespace kvxsim
{

namespace
{
constexpr uint32_t DEFAULT_FAULT_COUNT = 1;

// An optional count: empty means the default, anything else must be 1..MAX.
bool readCount (const std::string& argument, bool required, uint32_t& count)
{
    if (argument.empty())
    {
        count = DEFAULT_FAULT_COUNT;
        return ! required;
    }

    return parseDecimal (argument, MAX_FAULT_COUNT, count) && count > 0;
}
} // namespace

bool FaultPlan::isFaultKind (const std::string& kind)
{
    return kind == "no_answer" || kind == "wrong_code" || kind == "wrong_position"
        || kind == "group0" || kind == "unplug_after" || kind == "latency_us" || kind == "clear";
}

bool FaultPlan::set (const std::string& kind, const std::string& argument)
{
    uint32_t count = 0;

    if (kind == "no_answer" || kind == "wrong_code" || kind == "unplug_after")
    {
        if (! readCount (argument, kind == "unplug_after", count))
            return false;

        // The N-th report from now is report number reportsSeen + N.
        const uint64_t strikeAt = reportsSeen + count;

        if (kind == "no_answer")
            silentFromReport = strikeAt;
        else if (kind == "wrong_code")
            wrongCodeAtReport = strikeAt;
        else
            unplugAtReport = strikeAt;

        return true;
    }

    if (kind == "wrong_position")
    {
        if (! readCount (argument, false, count))
            return false;

        wrongPositionAtRecord = recordsSeen + count;
        return true;
    }

    if (kind == "latency_us")
    {
        if (! parseDecimal (argument, MAX_LATENCY_US, count))
            return false;

        latencyMicros = count;
        return true;
    }

    // The kinds left take no argument, so any text given with them is refused.
    if (! argument.empty())
        return false;

    if (kind == "group0")
    {
        groupSizeZero = true;
        return true;
    }

    if (kind == "clear")
    {
        // Only the pending faults go; the two counters keep their values, and later counts start
        // from there.
        silentFromReport.reset();
        wrongCodeAtReport.reset();
        wrongPositionAtRecord.reset();
        unplugAtReport.reset();
        groupSizeZero = false;
        latencyMicros.reset();
        return true;
    }

    return false;
}

FaultDecision FaultPlan::noteReport (bool isRecord)
{
    ++reportsSeen;

    if (isRecord)
        ++recordsSeen;

    FaultDecision decision;
    // Silence lasts from its report onwards, until clear or a later set moves it; the other faults
    // match one number. An unset optional equals no number.
    decision.silent = silentFromReport.has_value() && reportsSeen >= *silentFromReport;
    decision.wrongCode = wrongCodeAtReport == reportsSeen;
    // recordsSeen stands still between records; without isRecord the fault would strike again on
    // other reports that follow.
    decision.wrongPosition = isRecord && wrongPositionAtRecord == recordsSeen;
    decision.unplug = unplugAtReport == reportsSeen;
    return decision;
}

} // namespace kvxsim
