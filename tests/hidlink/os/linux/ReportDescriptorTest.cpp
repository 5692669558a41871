/*
 * Feeds HID report descriptors to the parser and checks the report lengths, value and button caps
 * and collection links it derives from them. Valid descriptors cover a controller, a keyboard, a
 * mouse with a consumer control, and small ones made for single rules. Broken ones must be refused
 * with the result reset. The last tests go to the nesting limit and cut descriptors at each byte.
 * The tests share constant descriptors, and each parse gets its own ReportDescriptorInfo.
 */
#include "ReportDescriptor.h"
#include "ControllerDescriptor.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

using namespace hidlinux;

namespace
{

using Bytes = std::vector<uint8_t>;

bool Parse (const Bytes& bytes, ReportDescriptorInfo& info)
{
    return ParseReportDescriptor (bytes.data(), bytes.size(), info);
}

// The boot keyboard of the HID class definition: modifiers, a reserved byte,
// six key codes in an array; five LEDs and three bits of padding out.
const Bytes bootKeyboard = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,
    0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01,
    0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06,
    0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0
};

// A wireless receiver's descriptor: a mouse as report 1 (three buttons,
// padding, X/Y/wheel as signed bytes in a physical collection) and a consumer
// control as report 2 (a 16-bit array).
const Bytes mouseAndConsumerWithIds = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19, 0x01,
    0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x05,
    0x81, 0x03, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x09, 0x38, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08,
    0x95, 0x03, 0x81, 0x06, 0xC0, 0xC0,
    0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x02, 0x15, 0x00, 0x26, 0xFF, 0x03, 0x19, 0x00, 0x2A,
    0xFF, 0x03, 0x75, 0x10, 0x95, 0x01, 0x81, 0x00, 0xC0
};

Bytes ControllerDescriptorBytes()
{
    return Bytes (kvxtest::CONTROLLER_REPORT_DESCRIPTOR,
                  kvxtest::CONTROLLER_REPORT_DESCRIPTOR + sizeof (kvxtest::CONTROLLER_REPORT_DESCRIPTOR));
}

} // namespace

//==============================================================================
TEST (ReportDescriptor, ControllerHasOneValueOfThirtyTwoBytesEachWay)
{
    ReportDescriptorInfo info;
    ASSERT_TRUE (Parse (ControllerDescriptorBytes(), info));

    EXPECT_FALSE (info.usesReportIds);
    EXPECT_EQ (info.usagePage, 0xFF00);
    EXPECT_EQ (info.usage, 0x01);
    // 32 data bytes and the id byte, which is counted although the descriptor uses no report ids.
    // A kind without any report, like feature here, has length 0 and not 1.
    EXPECT_EQ (info.of (ReportKind::input).reportByteLength, 33);
    EXPECT_EQ (info.of (ReportKind::output).reportByteLength, 33);
    EXPECT_EQ (info.of (ReportKind::feature).reportByteLength, 0);

    for (auto kind : { ReportKind::input, ReportKind::output })
    {
        const auto& caps = info.of (kind).valueCaps;
        // One usage repeated 32 times stays a single value cap with reportCount 32; it isn't split
        // into 32 caps.
        ASSERT_EQ (caps.size(), 1u);
        EXPECT_EQ (caps[0].usagePage, 0xFF00);
        EXPECT_EQ (caps[0].reportId, 0);
        EXPECT_EQ (caps[0].bitSize, 8);
        EXPECT_EQ (caps[0].reportCount, 32);
        EXPECT_EQ (caps[0].logicalMin, 0);
        EXPECT_EQ (caps[0].logicalMax, 255);
        EXPECT_FALSE (caps[0].isRange);
    }
    EXPECT_EQ (info.of (ReportKind::input).valueCaps[0].usage, 0x02);
    EXPECT_EQ (info.of (ReportKind::output).valueCaps[0].usage, 0x03);
}

TEST (ReportDescriptor, BootKeyboardHasButtonsAndNoValues)
{
    ReportDescriptorInfo info;
    ASSERT_TRUE (Parse (bootKeyboard, info));

    EXPECT_EQ (info.usagePage, 0x01);
    EXPECT_EQ (info.usage, 0x06);
    EXPECT_EQ (info.of (ReportKind::input).reportByteLength, 9);  // 8 data bytes and the id byte
    // The LEDs and padding make 8 bits, which is one byte, plus the id byte.
    EXPECT_EQ (info.of (ReportKind::output).reportByteLength, 2); // 5 LEDs and 3 padding bits
    EXPECT_TRUE (info.of (ReportKind::input).valueCaps.empty());
    EXPECT_TRUE (info.of (ReportKind::output).valueCaps.empty());
    // The reserved byte is a constant field (0x81, 0x01). It adds to the report's length but is
    // neither a button nor a value cap.
    EXPECT_EQ (info.of (ReportKind::input).buttonCapsCount, 2);  // modifiers, key array
    EXPECT_EQ (info.of (ReportKind::output).buttonCapsCount, 1); // LEDs
    // The modifiers 0xE0 to 0xE7 take 8 indices and the key array one for each code from 0x00 to
    // 0x65, which is 102, although it has only six fields.
    EXPECT_EQ (info.of (ReportKind::input).dataIndexCount, 8 + 102);
}

TEST (ReportDescriptor, NumberedReportsTakeTheLongestAndSplitValuesPerUsage)
{
    ReportDescriptorInfo info;
    ASSERT_TRUE (Parse (mouseAndConsumerWithIds, info));

    EXPECT_TRUE (info.usesReportIds);
    // The mouse, the physical collection inside it, and the consumer control.
    EXPECT_EQ (info.collectionCount, 3);
    // Report 1 is 4 bytes, report 2 is 2: the longest plus the id byte.
    EXPECT_EQ (info.of (ReportKind::input).reportByteLength, 5);
    EXPECT_EQ (info.of (ReportKind::output).reportByteLength, 0);

    const auto& caps = info.of (ReportKind::input).valueCaps;
    ASSERT_EQ (caps.size(), 3u);
    // X, Y and wheel come from one Input item with a count of 3. Three usages for three fields
    // give three caps of one field each, in the order the usages were declared.
    const uint16_t usages[] = { 0x30, 0x31, 0x38 };
    for (size_t i = 0; i < caps.size(); ++i)
    {
        EXPECT_EQ (caps[i].usagePage, 0x01);
        EXPECT_EQ (caps[i].usage, usages[i]);
        EXPECT_EQ (caps[i].reportId, 1);
        EXPECT_EQ (caps[i].reportCount, 1);
        // The one-byte item 0x15, 0x81 is signed: 0x81 is -127, not 129.
        EXPECT_EQ (caps[i].logicalMin, -127);
        EXPECT_EQ (caps[i].logicalMax, 127);
        // Collections are numbered in the order they open, from 0: the mouse is 0 and the physical
        // collection 1.
        EXPECT_EQ (caps[i].linkCollection, 1); // the physical collection inside the mouse
    }
    EXPECT_EQ (info.of (ReportKind::input).buttonCapsCount, 2); // mouse buttons, consumer array
}

TEST (ReportDescriptor, LastUsageTakesTheFieldsLeftOverAndFourByteUsagesNameTheirPage)
{
    // The first Input has four fields but only two usages: 0x10 takes the first field and 0x11 the
    // other three. In the Output item the four-byte usage 0x000C0005 holds the page in its upper
    // half and the usage in its lower half, which overrides the current page 0xFF00 for that
    // field.
    const Bytes descriptor = {
        0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,
        0x75, 0x08, 0x95, 0x04, 0x09, 0x10, 0x09, 0x11, 0x81, 0x02, // usages 0x10 x1, 0x11 x3
        0x95, 0x02, 0x0B, 0x05, 0x00, 0x0C, 0x00, 0x91, 0x02,       // consumer page usage 5
        0xC0
    };
    ReportDescriptorInfo info;
    ASSERT_TRUE (Parse (descriptor, info));

    const auto& in = info.of (ReportKind::input).valueCaps;
    ASSERT_EQ (in.size(), 2u);
    EXPECT_EQ (in[0].usage, 0x10);
    EXPECT_EQ (in[0].reportCount, 1);
    EXPECT_EQ (in[1].usage, 0x11);
    EXPECT_EQ (in[1].reportCount, 3);

    const auto& out = info.of (ReportKind::output).valueCaps;
    ASSERT_EQ (out.size(), 1u);
    EXPECT_EQ (out[0].usagePage, 0x0C);
    EXPECT_EQ (out[0].usage, 0x05);
    // Two fields of 8 bits and the id byte.
    EXPECT_EQ (info.of (ReportKind::output).reportByteLength, 3);
}

TEST (ReportDescriptor, PushPopRestoresGlobalsAndLongItemsAreSkipped)
{
    // Push saves the global items and pop brings them back, including the report id. The long item
    // carries its data length in its second byte, 3 here; a parser that didn't skip by it would
    // read AA BB CC as items of their own.
    const Bytes descriptor = {
        0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,
        0x75, 0x08, 0x95, 0x10,
        0xA4,                               // push size 8, count 16
        0x75, 0x10, 0x95, 0x01, 0x85, 0x07, // size 16, count 1, report 7
        0xFE, 0x03, 0x20, 0xAA, 0xBB, 0xCC, // a long item with three data bytes
        0x09, 0x02, 0x81, 0x02,             // report 7: 2 bytes
        0xB4,                               // pop: size 8, count 16, no report id again
        0x09, 0x03, 0x91, 0x02,             // output under report "0": 16 bytes
        0xC0
    };
    ReportDescriptorInfo info;
    ASSERT_TRUE (Parse (descriptor, info));

    ASSERT_EQ (info.of (ReportKind::input).valueCaps.size(), 1u);
    EXPECT_EQ (info.of (ReportKind::input).valueCaps[0].reportId, 7);
    EXPECT_EQ (info.of (ReportKind::input).valueCaps[0].bitSize, 16);
    // One field of 16 bits is 2 bytes, plus the id byte.
    EXPECT_EQ (info.of (ReportKind::input).reportByteLength, 3);

    ASSERT_EQ (info.of (ReportKind::output).valueCaps.size(), 1u);
    // The id was set to 7 after the push, so the pop takes it away again.
    EXPECT_EQ (info.of (ReportKind::output).valueCaps[0].reportId, 0);
    EXPECT_EQ (info.of (ReportKind::output).valueCaps[0].reportCount, 16);
    // The restored size and count give 16 fields of 8 bits, 16 bytes, plus the id byte.
    EXPECT_EQ (info.of (ReportKind::output).reportByteLength, 17);
}

//==============================================================================
struct RefusedCase
{
    // Also the source of the test's name, so the texts must stay distinct once spaces and
    // punctuation are gone.
    const char* what;
    // Several cases sit just past a limit. 0x76, 0x01, 0x01 is a size of 0x0101 = 257 bits, and
    // 0x96, 0x01, 0x30 a count of 0x3001 = 12289, one more than 12288. 0x75, 0xFF with 0x96, 0xE8,
    // 0x03 gives 255 bits times 1000 fields, or 31875 bytes, while size and count are each within
    // bounds.
    Bytes bytes;
};

class ReportDescriptorRefusal : public testing::TestWithParam<RefusedCase>
{
};

// A refused descriptor must not leave partial results. Many cases hold a complete 8-bit Input item
// before or after the fault, so a parser that kept what it had gathered would show a report length
// here.
TEST_P (ReportDescriptorRefusal, IsRefusedAndLeavesNothingBehind)
{
    ReportDescriptorInfo info;
    info.usagePage = 0x1234; // must be reset
    EXPECT_FALSE (Parse (GetParam().bytes, info)) << GetParam().what;
    EXPECT_EQ (info.usagePage, 0);
    EXPECT_EQ (info.of (ReportKind::input).reportByteLength, 0);
    EXPECT_TRUE (info.of (ReportKind::input).valueCaps.empty());
}

// Every case is the controller's descriptor with one fault, or a short one.
INSTANTIATE_TEST_SUITE_P (Faults, ReportDescriptorRefusal, testing::Values (RefusedCase { "empty", {} }, RefusedCase { "short item cut inside its data", { 0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x26, 0xFF } }, RefusedCase { "long item cut inside its data", { 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xFE, 0x04, 0x10, 0x01 } }, RefusedCase { "long item cut inside its header", { 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xFE, 0x04 } }, RefusedCase { "report id 0", { 0x85, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02 } }, RefusedCase { "report id above 255", { 0x86, 0x00, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02 } }, RefusedCase { "report size 257 bits", { 0x76, 0x01, 0x01, 0x95, 0x01, 0x81, 0x02 } }, RefusedCase { "report count above the kernel's usages", { 0x75, 0x08, 0x96, 0x01, 0x30, 0x81, 0x02 } }, RefusedCase { "report longer than the kernel's buffer", { 0x75, 0xFF, 0x96, 0xE8, 0x03, 0x81, 0x02 } }, RefusedCase { "five pushes", { 0xA4, 0xA4, 0xA4, 0xA4, 0xA4, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02 } }, RefusedCase { "pop of an empty stack", { 0xB4, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02 } }, RefusedCase { "end collection without collection", { 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xC0 } }, RefusedCase { "collection left open", { 0xA1, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02 } }, RefusedCase { "collections only, no report", { 0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0xC0 } }, RefusedCase { "longer than the kernel takes", Bytes (MAX_REPORT_DESCRIPTOR_BYTES + 1, 0x00) }),
                          [] (const testing::TestParamInfo<RefusedCase>& info) {
                              // "report id above 255" -> "ReportIdAbove255": the words, capitalised, without the rest.
                              std::string name;
                              // GoogleTest accepts only letters, digits and underscores in these
                              // names, so the text can't be used as it is.
                              bool wordStart = true;

                              for (const char* c = info.param.what; *c != '\0'; ++c)
                              {
                                  // The cast matters because isalnum and toupper are undefined for
                                  // negative char values.
                                  if (std::isalnum (static_cast<unsigned char> (*c)))
                                  {
                                      name += wordStart ? static_cast<char> (std::toupper (static_cast<unsigned char> (*c))) : *c;
                                      wordStart = false;
                                  }
                                  else if (*c == ' ')
                                  {
                                      // Only a space starts a new word. Other signs are dropped
                                      // where they stand, so "the kernel's usages" becomes
                                      // "TheKernelsUsages".
                                      wordStart = true;
                                  }
                              }

                              return name;
                          });

TEST (ReportDescriptor, DeepNestingStopsAtTheLimit)
{
    Bytes tooDeep;
    // The <= opens one collection more than the limit allows.
    for (size_t i = 0; i <= MAX_COLLECTION_DEPTH; ++i)
        tooDeep.insert (tooDeep.end(), { 0xA1, 0x00 });
    ReportDescriptorInfo info;
    EXPECT_FALSE (Parse (tooDeep, info));

    Bytes deepest;
    for (size_t i = 0; i < MAX_COLLECTION_DEPTH; ++i)
        deepest.insert (deepest.end(), { 0xA1, 0x00 });
    // One 8-bit Input in the innermost collection; without a report even a well-nested descriptor
    // would be refused. After it each open collection gets its End Collection.
    deepest.insert (deepest.end(), { 0x75, 0x08, 0x95, 0x01, 0x09, 0x01, 0x81, 0x02 });
    deepest.insert (deepest.end(), MAX_COLLECTION_DEPTH, 0xC0);
    ASSERT_TRUE (Parse (deepest, info));
    // Numbering starts at 0, so with a limit of 4 the collections would be 0 to 3 and the field
    // would belong to 3.
    EXPECT_EQ (info.of (ReportKind::input).valueCaps.at (0).linkCollection, MAX_COLLECTION_DEPTH - 1);
}

TEST (ReportDescriptor, EveryTruncationOfRealDescriptorsIsHandled)
{
    // Cutting a valid descriptor anywhere must give a defined answer; only
    // cuts at an item boundary after the last End Collection can succeed.
    for (const Bytes& full : { ControllerDescriptorBytes(), bootKeyboard, mouseAndConsumerWithIds })
    {
        // cut stops short of the full size, so the intact descriptor is not among the cases.
        for (size_t cut = 0; cut < full.size(); ++cut)
        {
            ReportDescriptorInfo info;
            // A copy of exactly this size, so a memory checker can notice a read past the cut.
            const Bytes part (full.begin(), full.begin() + static_cast<std::ptrdiff_t> (cut));
            if (Parse (part, info))
            {
                // A success has to come with an input report. Cutting mouseAndConsumerWithIds
                // after 54 bytes leaves the complete mouse, which is valid by itself. The only End
                // Collection of bootKeyboard is its last byte, so each cut of it is refused.
                EXPECT_GT (info.of (ReportKind::input).reportByteLength, 0) << "cut at " << cut;
            }
        }
    }
}
