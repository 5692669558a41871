/*
 * Checks how a raw hidraw read becomes an input report with the id byte in front, and which output
 * reports may be written to a node. Input that has the wrong size is filled with zeros or cut,
 * while output must have exactly the device's length. Frame wraps the input direction for the
 * table of cases; the edge cases call FrameInputReport directly to see which bytes it leaves
 * alone.
 */
#include "HidrawFraming.h"

#include <gtest/gtest.h>

#include <vector>

using namespace hidlinux;

namespace
{

using Bytes = std::vector<uint8_t>;

Bytes Frame (const Bytes& raw, bool usesReportIds, size_t reportLength)
{
    // The 0xEE filling exposes bytes that are counted as filled but were never written. Cutting
    // the buffer to the returned count makes a wrong count fail the comparison too.
    Bytes report (reportLength, 0xEE);
    const size_t filled = FrameInputReport (raw.data(), raw.size(), usesReportIds, report.data(), report.size());
    report.resize (filled);
    return report;
}

} // namespace

TEST (HidrawFraming, ReadsGetTheIdByteFirst)
{
    struct Case
    {
        const char* what;
        Bytes raw;
        bool usesReportIds;
        size_t reportLength;
        Bytes expected;
    };
    // reportLength includes the id byte. An unnumbered report of length 3 therefore has room for
    // two data bytes, and { 1, 2, 3, 4, 5 } keeps only 1 and 2 behind the 0.
    const Case cases[] = {
        { "unnumbered: a 0 id is put in front", { 0xF8, 0x01, 0x10 }, false, 4, { 0x00, 0xF8, 0x01, 0x10 } },
        { "numbered: the node's id byte stays", { 0x02, 0xAA, 0xBB }, true, 3, { 0x02, 0xAA, 0xBB } },
        { "short report is zero-filled", { 0xF8 }, false, 4, { 0x00, 0xF8, 0x00, 0x00 } },
        { "long report is cut to the input length", { 1, 2, 3, 4, 5 }, false, 3, { 0x00, 1, 2 } },
        { "numbered short report is zero-filled", { 0x05 }, true, 3, { 0x05, 0x00, 0x00 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Frame (c.raw, c.usesReportIds, c.reportLength), c.expected) << c.what;
}

TEST (HidrawFraming, EmptyReadsAndNoRoomGiveNothing)
{
    const uint8_t raw[] = { 1, 2 };
    uint8_t report[4] = { 9, 9, 9, 9 };
    EXPECT_EQ (FrameInputReport (raw, 0, false, report, sizeof (report)), 0u);
    EXPECT_EQ (FrameInputReport (nullptr, 2, false, report, sizeof (report)), 0u);
    EXPECT_EQ (FrameInputReport (raw, 2, false, report, 0), 0u);
    EXPECT_EQ (report[0], 9); // untouched
    // Room for one byte takes the id alone.
    EXPECT_EQ (FrameInputReport (raw, 2, false, report, 1), 1u);
    EXPECT_EQ (report[0], 0);
    EXPECT_EQ (report[1], 9); // nothing past the room given
}

TEST (HidrawFraming, WritesKeepTheIdByteAndMustMatchTheDevice)
{
    struct Case
    {
        const char* what;
        Bytes report;
        bool usesReportIds;
        size_t outputLength;
        bool writable;
    };
    // outputLength counts the id byte as well: 3 means an id and two data bytes. A length of 0
    // means that there is no output report, so even a lone 0 id is refused.
    const Case cases[] = {
        { "unnumbered with id 0", { 0x00, 0xF0, 0x01 }, false, 3, true },
        // The kernel drops the 0 id; a first data byte of 0 must still reach the device.
        { "unnumbered, data starting with 0", { 0x00, 0x00, 0x01 }, false, 3, true },
        { "unnumbered with a non-zero id", { 0x01, 0xF0, 0x01 }, false, 3, false },
        { "numbered with its id", { 0x03, 0xF0, 0x01 }, true, 3, true },
        { "numbered with id 0", { 0x00, 0xF0, 0x01 }, true, 3, false },
        { "shorter than the output report", { 0x00, 0xF0 }, false, 3, false },
        { "longer than the output report", { 0x00, 0xF0, 0x01, 0x02 }, false, 3, false },
        { "device without output report", { 0x00 }, false, 0, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (IsWritableOutputReport (c.report.data(), c.report.size(), c.usesReportIds, c.outputLength), c.writable)
            << c.what;
    EXPECT_FALSE (IsWritableOutputReport (nullptr, 3, false, 3));
}
