// A recorded update session: JSON lines, one object each, as
// docs/trace-format.md lays them out. The updater writes them, the simulated
// controller replays them; both take the names and bounds from here.
#pragma once

#include <cstddef>
#include <cstdint>

// Raised whenever a reader of the earlier format would misread a trace: a new
// line type, a key whose meaning changes. New keys alone do not raise it.
constexpr int TRACE_FORMAT_VERSION = 1;

// The "type" of each line.
constexpr const char* TRACE_TYPE_HEADER = "kvx-trace"; // the first line
constexpr const char* TRACE_TYPE_REPORT = "report";
constexpr const char* TRACE_TYPE_DEVICE = "device";
constexpr const char* TRACE_TYPE_OUTCOME = "outcome"; // the last line

// "dir" of a report: a command the updater wrote, an answer it took in.
constexpr const char* TRACE_DIRECTION_OUT = "out";
constexpr const char* TRACE_DIRECTION_IN = "in";

// "event" of a device line. A command whose write failed is followed by a
// write-failed line: it never reached the controller.
constexpr const char* TRACE_EVENT_REMOVED = "removed";
constexpr const char* TRACE_EVENT_ARRIVED = "arrived";
constexpr const char* TRACE_EVENT_WRITE_FAILED = "write-failed";

// Bounds a reader holds a trace to; the writer stays within them.
constexpr size_t TRACE_MAX_REPORT_BYTES = 256;
constexpr size_t TRACE_MAX_LINE_BYTES = 16 * 1024;
// Two files of the most records, every command answered: about 30 MB.
constexpr size_t TRACE_MAX_FILE_BYTES = 64 * 1024 * 1024;
// Times are whole microseconds from the first line; beyond this (a year) a
// time is taken for damage.
constexpr uint64_t TRACE_MAX_TIME_MICROS = 366ULL * 24 * 3600 * 1000000;
constexpr int TRACE_MAX_HID_NO = 127;
