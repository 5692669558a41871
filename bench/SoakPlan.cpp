/*
 * Draws a random run and derives from the same fields both the controller's options and the
 * outcome the transfer must reach. drawSoakPlan() fills the plan, and the other methods only read
 * it, so they agree while its fields stay unchanged. Fault names double as option keys, except
 * group0, which replaces the group size. Every draw advances the caller's generator, so adding or
 * reordering draws changes the plans that follow from a seed.
 */
#include "SoakPlan.h"

#include <UpdateFileBuilder.h>

#include <iterator>

namespace
{
// The controller's faults that strike at a counted step.
const char* const STEP_FAULTS[] = { "no_answer", "wrong_code", "wrong_position", "unplug_after" };
// The share of fault runs whose controller announces a group size of 0 instead.
constexpr double GROUP_ZERO_SHARE = 0.05;
constexpr double SINGLE_RECORD_GROUP_SHARE = 0.1;
constexpr double ZERO_LATENCY_SHARE = 0.3;
constexpr double NO_USB_FILE_SHARE = 0.2;

// Rounds up, so a partly filled last record counts: one byte gives 1 record, RECORD_SIZE + 1 bytes
// give 2, and an absent file gives 0.
int recordsFor (size_t payloadBytes)
{
    return static_cast<int> ((payloadBytes + updfile::RECORD_SIZE - 1) / updfile::RECORD_SIZE);
}

// Whether the n-th record sent (1-based, over both files) ends a group or a
// file: a refusal there ends the transfer, elsewhere the record is sent again.
bool endsGroupOrFile (int recordNumber, int mainRecords, int usbRecords, int groupSize)
{
    const bool inMain = recordNumber <= mainRecords;
    // Groups restart with the second file. With 10 main records and groups of 4, record 14 is the
    // USB file's fourth and ends a group, while record 12 is its second and does not. groupSize
    // must not be zero.
    const int index = inMain ? recordNumber : recordNumber - mainRecords;
    const int fileRecords = inMain ? mainRecords : usbRecords;
    return index == fileRecords || index % groupSize == 0;
}
} // namespace

int SoakPlan::mainRecords() const { return recordsFor (mainPayloadBytes); }
int SoakPlan::usbRecords() const { return recordsFor (usbPayloadBytes); }

std::map<std::string, std::string> SoakPlan::controllerOptions() const
{
    std::map<std::string, std::string> options = { { "latency_us", std::to_string (latencyMicros) },
                                                   { "group", std::to_string (groupSize) },
                                                   { "restart", "0" } };

    // Only the option becomes zero; the plan's groupSize keeps the drawn value.
    if (faultKind == "group0")
        options["group"] = "0";
    else if (hasFault())
        options[faultKind] = std::to_string (faultStep);

    return options;
}

bool SoakPlan::mustComplete() const
{
    if (! hasFault())
        return true;

    if (faultKind == "group0")
        return false;

    if (faultKind == "wrong_position")
        return ! endsGroupOrFile (faultStep, mainRecords(), usbRecords(), groupSize);

    // Every step drawn lies within the transfer's reports.
    return false;
}

std::string SoakPlan::describe() const
{
    return "main " + std::to_string (mainPayloadBytes) + " B (" + std::to_string (mainRecords()) + " records), usb "
        + std::to_string (usbPayloadBytes) + " B (" + std::to_string (usbRecords()) + " records), group "
        + std::to_string (groupSize) + ", latency " + std::to_string (latencyMicros) + " us, fault "
        + (hasFault() ? faultKind + " at " + std::to_string (faultStep) : std::string ("none"));
}

SoakPlan drawSoakPlan (std::mt19937& random, const SoakLimits& limits)
{
    // Both bounds are included and low must not exceed high, so the record, latency and group
    // limits must be at least 1.
    auto uniform = [&random] (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); };
    auto chance = [&random] (double share) { return std::uniform_real_distribution<double> (0.0, 1.0) (random) < share; };
    const int maxPayloadBytes = limits.maxRecords * static_cast<int> (updfile::RECORD_SIZE);

    SoakPlan plan;
    plan.mainPayloadBytes = static_cast<size_t> (uniform (1, maxPayloadBytes));
    plan.usbPayloadBytes = chance (NO_USB_FILE_SHARE) ? 0 : static_cast<size_t> (uniform (1, maxPayloadBytes));
    plan.groupSize = chance (SINGLE_RECORD_GROUP_SHARE) ? 1 : uniform (1, limits.maxGroupSize);
    plan.latencyMicros = chance (ZERO_LATENCY_SHARE) ? 0 : uniform (1, limits.maxLatencyMicros);

    if (! chance (limits.faultShare))
        return plan;

    // This fault has no step, so faultStep stays 0.
    if (chance (GROUP_ZERO_SHARE))
    {
        plan.faultKind = "group0";
        return plan;
    }

    plan.faultKind = STEP_FAULTS[uniform (0, static_cast<int> (std::size (STEP_FAULTS)) - 1)];
    const int records = plan.mainRecords() + plan.usbRecords();
    // Each file present adds a start report to its records: 10 main and 5 USB records make 17
    // reports, 10 main records alone make 11. A wrong_position step counts records only, so in the
    // first case it is drawn from 1 to 15, the others from 1 to 17.
    const int reports = records + 1 + (plan.usbRecords() > 0 ? 1 : 0);
    plan.faultStep = uniform (1, plan.faultKind == "wrong_position" ? records : reports);
    return plan;
}
