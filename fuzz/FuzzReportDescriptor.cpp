// Feeds arbitrary bytes to the report-descriptor parser, as a device's
// firmware could present them, and checks what a successful parse promises.
#include "ReportDescriptor.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace hidlinux;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // An exact-size copy, so that any read past the descriptor's end is caught.
    std::vector<uint8_t> descriptor (data, data + size);
    ReportDescriptorInfo info;
    if (! ParseReportDescriptor (descriptor.data(), descriptor.size(), info))
    {
        if (info.of (ReportKind::input).reportByteLength != 0 || ! info.of (ReportKind::input).valueCaps.empty())
            std::abort();
        return 0;
    }

    for (const auto& kind : info.kinds)
    {
        if (kind.reportByteLength > MAX_REPORT_BYTES + 1 || kind.valueCaps.size() > MAX_CAPS_PER_KIND)
            std::abort();
        for (const auto& caps : kind.valueCaps)
        {
            if (caps.bitSize == 0 || caps.bitSize > MAX_REPORT_SIZE_BITS || caps.reportCount == 0
                || caps.usageMax < caps.usage || caps.linkCollection >= info.collectionCount + (info.collectionCount == 0))
                std::abort();
            // A value always fits the report it belongs to.
            if ((static_cast<uint32_t> (caps.bitSize) * caps.reportCount + 7) / 8 + 1 > kind.reportByteLength)
                std::abort();
        }
    }
    return 0;
}
