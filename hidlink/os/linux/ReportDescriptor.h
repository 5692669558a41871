// A parser of HID report descriptors (the bytes HIDIOCGRDESC or sysfs's
// report_descriptor give) that answers what the Windows HID parser answers
// from its preparsed data: report byte lengths with the report-id byte
// counted, the value capabilities in descriptor order, and the counts of
// button capabilities, data indices and collections.
//
// The descriptor is outside data. Every item is bounds-checked; a descriptor
// the kernel itself would refuse (report id 0, report size above 256 bits,
// a global stack deeper than 4, unbalanced collections, reports longer than
// the kernel's buffer) is refused here too, so the result never describes
// reports the node cannot deliver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hidlinux
{

// Limits shared with the kernel's HID core.
constexpr size_t MAX_REPORT_DESCRIPTOR_BYTES = 4096;
constexpr size_t MAX_GLOBAL_STACK_DEPTH = 4;
constexpr uint32_t MAX_REPORT_SIZE_BITS = 256;
constexpr uint32_t MAX_REPORT_COUNT = 12288;
constexpr uint32_t MAX_LOCAL_USAGES = 12288;
constexpr uint32_t MAX_REPORT_BYTES = 16384;
// Limits of our own: deeper nesting or more capabilities than any real
// device has only cost memory and time.
constexpr size_t MAX_COLLECTION_DEPTH = 64;
constexpr size_t MAX_CAPS_PER_KIND = 1024;

enum class ReportKind
{
    input,
    output,
    feature
};
constexpr size_t REPORT_KIND_COUNT = 3;

struct ReportValueCaps
{
    uint16_t usagePage = 0;
    uint8_t reportId = 0;
    bool isRange = false;
    uint16_t usage = 0;    // the usage, or the first of a range
    uint16_t usageMax = 0; // equal to usage unless isRange
    uint16_t bitSize = 0;
    uint16_t reportCount = 0;
    int32_t logicalMin = 0;
    int32_t logicalMax = 0;
    uint16_t linkCollection = 0;
};

struct ReportKindSummary
{
    // Longest report of this kind plus the report-id byte; 0 when the
    // descriptor has no report of this kind.
    uint16_t reportByteLength = 0;
    std::vector<ReportValueCaps> valueCaps;
    uint16_t buttonCapsCount = 0;
    uint16_t dataIndexCount = 0;
};

struct ReportDescriptorInfo
{
    // Usage page and usage of the first top-level collection.
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    bool usesReportIds = false;
    uint16_t collectionCount = 0;
    ReportKindSummary kinds[REPORT_KIND_COUNT];

    const ReportKindSummary& of (ReportKind kind) const { return kinds[static_cast<size_t> (kind)]; }
};

// Parses length bytes. False, with info reset, for a descriptor that is
// truncated, breaks a limit above, or declares no report at all.
bool ParseReportDescriptor (const uint8_t* bytes, size_t length, ReportDescriptorInfo& info);

} // namespace hidlinux
