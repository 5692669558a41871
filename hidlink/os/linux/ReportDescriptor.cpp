/*
 * Turns the bytes of a HID report descriptor into report lengths, capability counts and a list of
 * value capabilities for input, output and feature reports. A single pass decodes one item at a
 * time: global items change a state that lasts, local items gather usages, and a main item
 * consumes both to add fields or open and close a collection. Usages and value capabilities go
 * into the caller's result during the pass, while bit totals and counts gather in per-kind tables
 * that are summed up only once the whole descriptor has been accepted. A descriptor that fails at
 * some point leaves a default-initialised result.
 */
#include "ReportDescriptor.h"

#include <algorithm>
#include <array>
#include <memory>

namespace hidlinux
{

namespace
{

constexpr uint8_t LONG_ITEM_PREFIX = 0xFE;
constexpr size_t LONG_ITEM_HEADER_BYTES = 3;

// The type is bits 2 and 3 of an item's prefix byte. A tag has meaning only together with it: tag
// 0x8 is Input in a main item but Report ID in a global one.
enum ItemType : uint8_t
{
    ITEM_MAIN = 0,
    ITEM_GLOBAL = 1,
    ITEM_LOCAL = 2
};

enum MainTag : uint8_t
{
    MAIN_INPUT = 0x8,
    MAIN_OUTPUT = 0x9,
    MAIN_COLLECTION = 0xA,
    MAIN_FEATURE = 0xB,
    MAIN_END_COLLECTION = 0xC
};

enum GlobalTag : uint8_t
{
    GLOBAL_USAGE_PAGE = 0x0,
    GLOBAL_LOGICAL_MIN = 0x1,
    GLOBAL_LOGICAL_MAX = 0x2,
    GLOBAL_REPORT_SIZE = 0x7,
    GLOBAL_REPORT_ID = 0x8,
    GLOBAL_REPORT_COUNT = 0x9,
    GLOBAL_PUSH = 0xA,
    GLOBAL_POP = 0xB
};

enum LocalTag : uint8_t
{
    LOCAL_USAGE = 0x0,
    LOCAL_USAGE_MIN = 0x1,
    LOCAL_USAGE_MAX = 0x2
};

constexpr uint32_t MAIN_FLAG_CONSTANT = 0x01;
constexpr uint32_t MAIN_FLAG_VARIABLE = 0x02;

constexpr uint32_t MAX_REPORT_ID = 255;
constexpr size_t REPORT_ID_SLOTS = MAX_REPORT_ID + 1;
constexpr uint32_t UINT16_LIMIT = 0xFFFF;

// One decoded short item. The data is kept zero-extended, and the size stays with it because both
// the sign of a logical limit and the presence of a usage page depend on how many bytes were
// written.
struct Item
{
    uint8_t type = 0;
    uint8_t tag = 0;
    uint32_t data = 0;
    size_t size = 0; // data bytes: 0, 1, 2 or 4
};

// A value as the item carries it, sign-extended from its own width.
int32_t SignedData (const Item& item)
{
    // The same bits give different values at different widths: data 0xFF is -1 from one byte but
    // 255 from two. An item without data bytes counts as 0.
    switch (item.size)
    {
        case 1: return static_cast<int8_t> (item.data);
        case 2: return static_cast<int16_t> (item.data);
        case 4: return static_cast<int32_t> (item.data);
        default: return 0;
    }
}

// Values that stay in force from one main item to the next until replaced, and that Push and Pop
// save and restore as a whole, report id included. The logical limits are kept as raw items
// because the maximum can only be read correctly once the minimum is known.
struct GlobalState
{
    uint16_t usagePage = 0;
    Item logicalMin;
    Item logicalMax;
    uint32_t reportSize = 0;
    uint32_t reportId = 0;
    uint32_t reportCount = 0;
};

// One Usage item or one Usage Minimum/Maximum pair. A four-byte usage names
// its own page; shorter ones take the page in force at the main item.
struct UsageEntry
{
    bool hasPage = false;
    uint16_t page = 0;
    uint16_t first = 0;
    uint16_t last = 0;

    // Computed in 32 bits because the range 0 to 0xFFFF has 65536 usages. The result is at least
    // 1, since addUsage drops ranges whose last usage is below the first.
    uint32_t width() const { return static_cast<uint32_t> (last) - first + 1; }
};

// Usages gathered since the last main item, plus a Usage Minimum still waiting for its maximum.
struct LocalState
{
    std::vector<UsageEntry> usages;
    bool hasPendingMin = false;
    Item pendingMin;

    void clear()
    {
        usages.clear();
        hasPendingMin = false;
    }
};

// Holds the state of one pass. The tables start at zero and parse() does not reset them, so each
// descriptor needs a new parser, and the result passed in must outlive it.
class DescriptorParser
{
public:
    explicit DescriptorParser (ReportDescriptorInfo& out) : info (out) {}

    bool parse (const uint8_t* bytes, size_t length)
    {
        size_t position = 0;

        while (position < length)
        {
            const uint8_t prefix = bytes[position];

            // This test must come before the normal decoding, which would take 0xFE for a short
            // item with two data bytes and lose its place in the stream.
            if (prefix == LONG_ITEM_PREFIX)
            {
                // Long items carry vendor data nobody defines; skip them whole.
                if (length - position < LONG_ITEM_HEADER_BYTES)
                    return false;
                // The byte after the prefix gives the number of data bytes, which does not include
                // the three header bytes. Comparing by subtraction keeps the checks free of
                // overflow.
                const size_t dataBytes = bytes[position + 1];
                if (length - position - LONG_ITEM_HEADER_BYTES < dataBytes)
                    return false;
                position += LONG_ITEM_HEADER_BYTES + dataBytes;
                continue;
            }

            Item item;
            // Size code 3 stands for four bytes, not three. For example, 0x75 0x08 has code 1,
            // type 1 and tag 7: a Report Size of 8.
            static constexpr size_t sizeOfCode[] = { 0, 1, 2, 4 };
            item.size = sizeOfCode[prefix & 0x03];
            item.type = static_cast<uint8_t> ((prefix >> 2) & 0x03);
            item.tag = static_cast<uint8_t> (prefix >> 4);

            if (length - position - 1 < item.size)
                return false;
            // Data is little-endian: bytes 0x34 0x12 give 0x1234.
            for (size_t i = 0; i < item.size; ++i)
                item.data |= static_cast<uint32_t> (bytes[position + 1 + i]) << (8 * i);
            position += 1 + item.size;

            if (! handleItem (item))
                return false;
        }

        // Collections must balance, and at least one Input, Output or Feature item must have
        // appeared; constant padding is enough for that.
        if (collectionDepth != 0 || ! sawReport)
            return false;

        for (size_t kind = 0; kind < REPORT_KIND_COUNT; ++kind)
            if (! finishKind (kind))
                return false;

        info.usesReportIds = usesReportIds;
        info.collectionCount = static_cast<uint16_t> (collectionCount);
        return true;
    }

private:
    bool handleItem (const Item& item)
    {
        switch (item.type)
        {
            case ITEM_MAIN: return handleMain (item);
            case ITEM_GLOBAL: return handleGlobal (item);
            case ITEM_LOCAL: return handleLocal (item);
            default: return true; // reserved item type: ignored, as the kernel does
        }
    }

    bool handleGlobal (const Item& item)
    {
        switch (item.tag)
        {
            case GLOBAL_USAGE_PAGE: global.usagePage = static_cast<uint16_t> (item.data); break;
            case GLOBAL_LOGICAL_MIN: global.logicalMin = item; break;
            case GLOBAL_LOGICAL_MAX: global.logicalMax = item; break;

            case GLOBAL_REPORT_SIZE:
                // The limit is applied before a main item can use the value, which is what lets
                // addField multiply size by count without wrapping.
                if (item.data > MAX_REPORT_SIZE_BITS)
                    return false;
                global.reportSize = item.data;
                break;

            case GLOBAL_REPORT_COUNT:
                if (item.data > MAX_REPORT_COUNT)
                    return false;
                global.reportCount = item.data;
                break;

            case GLOBAL_REPORT_ID:
                // Id 0 is refused, so slot 0 of the per-report tables belongs to fields declared
                // while no report id is in force.
                if (item.data == 0 || item.data > MAX_REPORT_ID)
                    return false;
                global.reportId = item.data;
                usesReportIds = true;
                break;

            case GLOBAL_PUSH:
                if (globalStackDepth == MAX_GLOBAL_STACK_DEPTH)
                    return false;
                globalStack[globalStackDepth++] = global;
                break;

            case GLOBAL_POP:
                if (globalStackDepth == 0)
                    return false;
                global = globalStack[--globalStackDepth];
                break;

            default:
                break; // physical range, units: no bearing on report layout
        }
        return true;
    }

    bool handleLocal (const Item& item)
    {
        switch (item.tag)
        {
            case LOCAL_USAGE:
                // A single usage is stored as a range whose two ends are equal, so later code
                // handles one form only.
                return addUsage (item, item);

            case LOCAL_USAGE_MIN:
                local.pendingMin = item;
                local.hasPendingMin = true;
                return true;

            case LOCAL_USAGE_MAX:
                if (! local.hasPendingMin)
                    return true; // a maximum without minimum names nothing
                local.hasPendingMin = false;
                return addUsage (local.pendingMin, item);

            default:
                return true; // designators, strings, delimiters
        }
    }

    bool addUsage (const Item& firstItem, const Item& lastItem)
    {
        if (local.usages.size() >= MAX_LOCAL_USAGES)
            return false;

        UsageEntry entry;
        entry.first = static_cast<uint16_t> (firstItem.data);
        entry.last = static_cast<uint16_t> (lastItem.data);
        // Only a four-byte item has a page in its upper half: 0x00010030 is usage 0x30 on page 1.
        // For shorter items the page is left open until the main item, as a Usage Page may still
        // follow the usage.
        if (firstItem.size == 4)
        {
            entry.hasPage = true;
            entry.page = static_cast<uint16_t> (firstItem.data >> 16);
        }
        if (entry.last < entry.first)
            return true; // an empty range: the kernel adds no usage for it

        local.usages.push_back (entry);
        return true;
    }

    bool handleMain (const Item& item)
    {
        bool ok = true;

        switch (item.tag)
        {
            case MAIN_INPUT: ok = addField (ReportKind::input, item.data); break;
            case MAIN_OUTPUT: ok = addField (ReportKind::output, item.data); break;
            case MAIN_FEATURE: ok = addField (ReportKind::feature, item.data); break;

            case MAIN_COLLECTION:
                if (collectionDepth == MAX_COLLECTION_DEPTH)
                    return false;
                // Only the first top-level collection names the usage of the device; later ones
                // are counted but do not replace it.
                if (collectionDepth == 0 && collectionCount == 0)
                {
                    info.usagePage = global.usagePage;
                    if (! local.usages.empty())
                    {
                        const UsageEntry& first = local.usages.front();
                        info.usagePage = first.hasPage ? first.page : global.usagePage;
                        info.usage = first.first;
                    }
                }
                // The stack holds each open collection's number in order of opening, not its
                // depth. With collection 1 closed inside collection 0, the next one opened there
                // is number 2, and its fields link to 2.
                collectionStack[collectionDepth++] = static_cast<uint16_t> (collectionCount);
                ++collectionCount;
                if (collectionCount > UINT16_LIMIT)
                    return false;
                break;

            case MAIN_END_COLLECTION:
                if (collectionDepth == 0)
                    return false;
                --collectionDepth;
                break;

            default:
                break;
        }

        // Locals apply to one main item only. Clearing them after a Collection too keeps the
        // collection's own usage from being attached to the first field inside it.
        local.clear();
        return ok;
    }

    bool addField (ReportKind kind, uint32_t flags)
    {
        const size_t kindIndex = static_cast<size_t> (kind);
        sawReport = true;

        // Both factors are bounded, so the product and the sum cannot wrap.
        uint32_t& bits = reportBits[kindIndex][global.reportId];
        bits += global.reportSize * global.reportCount;
        if (bits > MAX_REPORT_BYTES * 8)
            return false;
        // Kept apart from the bit total because a report whose fields have size or count 0 still
        // exists, with a total of 0 bits.
        usedIds[kindIndex][global.reportId] = true;

        if ((flags & MAIN_FLAG_CONSTANT) != 0 || global.reportSize == 0 || global.reportCount == 0)
            return true; // padding: takes room, carries no capability

        const bool isArray = (flags & MAIN_FLAG_VARIABLE) == 0;
        const bool isButton = isArray || global.reportSize == 1;

        // Works on a copy so that a field without usages can be given one default entry, usage 0
        // on the page in force, and still yield a capability.
        std::vector<UsageEntry> usages = local.usages;
        if (usages.empty())
            usages.push_back (UsageEntry());

        if (isArray)
        {
            // An array's fields select among all its usages: one capability per entry.
            buttonCaps[kindIndex] += usages.size();
            // Each usage in an array's ranges takes a data index, however few fields there are:
            // six 8-bit fields selecting among usages 0 to 0x65 make one button capability and 102
            // indices.
            for (const auto& entry : usages)
                dataIndices[kindIndex] += entry.width();
            return buttonCaps[kindIndex] <= MAX_CAPS_PER_KIND;
        }

        // A variable item gives each usage its own fields in order; the last
        // usage takes every field left over, as the Windows HID parser does.
        uint32_t fieldsLeft = global.reportCount;
        for (size_t i = 0; i < usages.size() && fieldsLeft > 0; ++i)
        {
            const UsageEntry& entry = usages[i];
            const bool lastEntry = i + 1 == usages.size();
            // With usages 0x30 and 0x31 and a count of 3, the first gets one field and the last
            // gets two. Usages beyond the count get nothing, because the loop stops when no fields
            // are left.
            const uint32_t fields = lastEntry ? fieldsLeft : std::min (entry.width(), fieldsLeft);
            fieldsLeft -= fields;

            // A usage range may be wider than its fields or narrower. Range 0x30 to 0x35 with four
            // fields uses four usages, so usageMax below becomes 0x33. Both values compared are at
            // least 1, so usageMax cannot fall below usage.
            const uint32_t usedWidth = std::min (entry.width(), fields);
            dataIndices[kindIndex] += usedWidth;

            // Buttons are only counted; just the values get a full description in valueCaps.
            if (isButton)
            {
                ++buttonCaps[kindIndex];
                if (buttonCaps[kindIndex] > MAX_CAPS_PER_KIND)
                    return false;
                continue;
            }

            ReportValueCaps caps;
            caps.usagePage = entry.hasPage ? entry.page : global.usagePage;
            caps.reportId = static_cast<uint8_t> (global.reportId);
            caps.usage = entry.first;
            caps.usageMax = static_cast<uint16_t> (entry.first + usedWidth - 1);
            caps.isRange = entry.first != entry.last;
            caps.bitSize = static_cast<uint16_t> (global.reportSize);
            caps.reportCount = static_cast<uint16_t> (fields);
            caps.logicalMin = SignedData (global.logicalMin);
            caps.logicalMax = SignedData (global.logicalMax);
            // A non-negative minimum makes the maximum unsigned (0..255 is
            // often written as the single byte 0xFF).
            if (caps.logicalMin >= 0 && caps.logicalMax < caps.logicalMin)
                caps.logicalMax = static_cast<int32_t> (global.logicalMax.data);
            // Links the value to the innermost open collection, or to 0 outside of one.
            caps.linkCollection = collectionDepth > 0 ? collectionStack[collectionDepth - 1] : 0;

            auto& list = info.kinds[kindIndex].valueCaps;
            if (list.size() >= MAX_CAPS_PER_KIND)
                return false;
            list.push_back (caps);
        }
        return true;
    }

    bool finishKind (size_t kindIndex)
    {
        ReportKindSummary& summary = info.kinds[kindIndex];

        uint32_t longestBytes = 0;
        bool any = false;
        for (size_t id = 0; id < REPORT_ID_SLOTS; ++id)
        {
            // Without this flag a kind that has no reports could not be told from one with an
            // empty report: the first gets length 0, the second length 1.
            if (! usedIds[kindIndex][id])
                continue;
            any = true;
            // Bits round up to whole bytes, and the longest report sets the length for the kind. A
            // 12-bit report takes 2 bytes, or 3 with the id byte.
            longestBytes = std::max (longestBytes, (reportBits[kindIndex][id] + 7) / 8);
        }

        // The report-id byte counts whether or not the device numbers its reports.
        summary.reportByteLength = any ? static_cast<uint16_t> (longestBytes + 1) : 0;
        summary.buttonCapsCount = static_cast<uint16_t> (buttonCaps[kindIndex]);
        // One range can add up to 65536 indices, so the total is kept in 64 bits and capped at
        // 65535 here; a plain cast would wrap to a small number.
        summary.dataIndexCount = static_cast<uint16_t> (std::min<uint64_t> (dataIndices[kindIndex], UINT16_LIMIT));
        return true;
    }

    ReportDescriptorInfo& info;
    GlobalState global;
    std::array<GlobalState, MAX_GLOBAL_STACK_DEPTH> globalStack {};
    size_t globalStackDepth = 0;
    LocalState local;
    std::array<uint16_t, MAX_COLLECTION_DEPTH> collectionStack {};
    size_t collectionDepth = 0;
    uint32_t collectionCount = 0;
    bool usesReportIds = false;
    bool sawReport = false;
    // Indexed by report kind, then report id. Fields of one report may be spread over the
    // descriptor with other reports between them, so each total must persist for the whole pass.
    uint32_t reportBits[REPORT_KIND_COUNT][REPORT_ID_SLOTS] {};
    bool usedIds[REPORT_KIND_COUNT][REPORT_ID_SLOTS] {};
    uint32_t buttonCaps[REPORT_KIND_COUNT] {};
    uint64_t dataIndices[REPORT_KIND_COUNT] {};
};

} // namespace

// Returns true only for a descriptor accepted to its end. The result is reset first, so nothing
// from an earlier call remains even when the arguments are refused.
bool ParseReportDescriptor (const uint8_t* bytes, size_t length, ReportDescriptorInfo& info)
{
    info = ReportDescriptorInfo();
    if (bytes == nullptr || length == 0 || length > MAX_REPORT_DESCRIPTOR_BYTES)
        return false;

    // The parser keeps about 3 KB of per-report tables: keep it off the stack
    // of reader threads.
    auto parser = std::make_unique<DescriptorParser> (info);
    if (parser->parse (bytes, length))
        return true;

    // The parser may already have stored a usage and some value capabilities before it failed, so
    // the partial result is wiped.
    info = ReportDescriptorInfo();
    return false;
}

} // namespace hidlinux
