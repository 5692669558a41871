// The misbehaviours a simulated controller has been told to show, and the
// count of reports that decides when each one strikes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kvxsim
{

// What applies to one output report.
struct FaultDecision
{
    bool silent = false;        // no_answer: the report is dropped unanswered
    bool wrongCode = false;     // wrong_code: the answer carries ANSWER_UNKNOWN_CODE
    bool wrongPosition = false; // wrong_position: the record is refused with position + 1
    bool unplug = false;        // unplug_after: the device leaves instead of answering
};

class FaultPlan final
{
public:
    // kind:argument as `kvx-sim fault` and the device options spell it.
    // Counts N and K are 1-based and count from the moment the fault is set:
    // "no_answer:1" silences the very next report. False, with nothing
    // changed, for an unknown kind or a bad argument.
    bool set (const std::string& kind, const std::string& argument);

    // Called once per output report, in order; isRecord for CMD_FILE_RECORD.
    FaultDecision noteReport (bool isRecord);

    bool reportsGroupSizeZero() const { return groupSizeZero; }
    std::optional<uint32_t> latencyOverride() const { return latencyMicros; }

    static bool isFaultKind (const std::string& kind);

private:
    uint64_t reportsSeen = 0;
    uint64_t recordsSeen = 0;
    std::optional<uint64_t> silentFromReport;
    std::optional<uint64_t> wrongCodeAtReport;
    std::optional<uint64_t> wrongPositionAtRecord;
    std::optional<uint64_t> unplugAtReport;
    bool groupSizeZero = false;
    std::optional<uint32_t> latencyMicros;
};

// Upper bounds of fault arguments: far beyond any useful value, low enough
// that nothing overflows.
constexpr uint32_t MAX_FAULT_COUNT = 1000000;
constexpr uint32_t MAX_LATENCY_US = 10000000;

} // namespace kvxsim
