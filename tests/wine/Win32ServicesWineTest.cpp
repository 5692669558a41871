// The Windows device services on their own, under Wine (or Windows): what
// the system's HID parser answers for data it did not make must not pass for
// a device's capabilities.
#include "WineChecks.h"
#include "os_services.h"

#include <cstdint>
#include <cstdio>

namespace
{
void testCapabilitiesOfForeignData()
{
    std::printf ("capabilities are refused for data the HID parser rejects\n");
    // Zeros lack the parser's signature: it answers with an error status,
    // which is non-zero like its success status.
    alignas (16) uint8_t foreign[4096] = {};
    hidos::HidCaps caps;
    CHECK (! hidos::GetCaps (reinterpret_cast<hidos::PreparsedData*> (foreign), caps));
    CHECK (! hidos::GetCaps (nullptr, caps));
}
} // namespace

int main()
{
    testCapabilitiesOfForeignData();

    return winechecks::checksVerdict();
}
