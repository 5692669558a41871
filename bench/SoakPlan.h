// One run of the soak, drawn at random: the sizes of the two files, the
// controller's group size and latency, and in some runs one fault at one step.
// The plan also says what the run must end in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <string>

struct SoakLimits
{
    int maxRecords = 120;       // per file
    int maxLatencyMicros = 300; // per report, per direction
    int maxGroupSize = 40;
    double faultShare = 0.25; // of the runs
};

struct SoakPlan
{
    size_t mainPayloadBytes = 0;
    size_t usbPayloadBytes = 0; // 0: no USB file
    int groupSize = 16;
    int latencyMicros = 0;
    std::string faultKind; // empty: no fault
    int faultStep = 0;     // the report (or record, for wrong_position) it strikes

    int mainRecords() const;
    int usbRecords() const;
    bool hasFault() const { return ! faultKind.empty(); }

    // The simulated controller's options for the plan.
    std::map<std::string, std::string> controllerOptions() const;

    // True when the transfer must complete; false when it must fail.
    bool mustComplete() const;

    // One line for the report of a run that went wrong.
    std::string describe() const;
};

SoakPlan drawSoakPlan (std::mt19937& random, const SoakLimits& limits);
