// The PE version reader against resource-only DLLs made by the mingw-w64
// tools at build time (pe_fixtures/), intact and damaged.
#include "common/PeVersionResource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// The last two parts choose a string table by language and code page in hex: 0409 is US English,
// 04B0 is 1200, UTF-16. A table under another pair of numbers is another block.
const char* const PRODUCT_VERSION = "\\StringFileInfo\\040904B0\\ProductVersion";
const char* const PRODUCT_VERSION_CODE_PAGE_0 = "\\StringFileInfo\\04090000\\ProductVersion";
constexpr size_t TEXT_SIZE = 256;

// A file that cannot be opened gives an empty vector and no error, so tests check for emptiness
// before they rely on an expected failure.
Bytes readFixture (const std::string& name)
{
    std::ifstream file (std::string (KVX_PE_FIXTURE_DIR) + "/" + name, std::ios::binary);
    return Bytes (std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>());
}

// The block is copied out of the image, so offsets into it start at 0 and the vector ends where
// the block ends. Without a version resource the result is empty.
Bytes versionBlockOf (const Bytes& image)
{
    size_t offset = 0, length = 0;

    if (! FindPeVersionResource (image.data(), image.size(), offset, length))
        return {};

    return Bytes (image.begin() + static_cast<long> (offset), image.begin() + static_cast<long> (offset + length));
}

// The text of a sub-block, or "<none>" when the query fails.
std::string query (const Bytes& block, const char* subBlock, size_t textSize = TEXT_SIZE)
{
    // Filled with a non-zero letter, so a NUL in the buffer can only come from QueryVersionText.
    // It is looked for after failed queries too: a failure must still leave a terminated text.
    std::vector<char> text (textSize, 'Z');
    const bool found = QueryVersionText (block.data(), block.size(), subBlock, text.data(), text.size());
    EXPECT_EQ (std::memchr (text.data(), 0, text.size()) != nullptr, true) << "the text is not terminated";
    return found ? std::string (text.data()) : "<none>";
}

// Low byte first, as PE files and version blocks store numbers: 0xFFF0 becomes F0 FF. The offset
// is not checked; both bytes must lie within the vector.
void putUInt16 (Bytes& bytes, size_t offset, uint16_t value)
{
    bytes[offset] = static_cast<uint8_t> (value);
    bytes[offset + 1] = static_cast<uint8_t> (value >> 8);
}

void putUInt32 (Bytes& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + static_cast<size_t> (i)] = static_cast<uint8_t> (value >> (8 * i));
}

uint32_t getUInt32 (const Bytes& bytes, size_t offset)
{
    uint32_t value = 0;

    for (int i = 3; i >= 0; --i)
        value = (value << 8) | bytes[offset + static_cast<size_t> (i)];

    return value;
}

// The file offset of the .rsrc section's raw data, found the blunt way: the
// section header is the only place where its name appears.
size_t resourceSectionOffset (const Bytes& image)
{
    // Section names fill eight bytes, padded with NULs. Searching with the padding keeps a longer
    // name that starts with .rsrc from matching.
    const char name[8] = { '.', 'r', 's', 'r', 'c', 0, 0, 0 };
    const auto header = std::search (image.begin(), image.end(), name, name + 8);

    if (header == image.end())
        return 0;

    // PointerToRawData follows the name (8 bytes), virtual size, virtual address and raw size (4
    // each): 8 + 3 * 4 = 20.
    return getUInt32 (image, static_cast<size_t> (header - image.begin()) + 20);
}

// The offset of the node whose UTF-16 key is key: six bytes before the key.
size_t nodeOffset (const Bytes& block, const std::string& key)
{
    // Each character becomes its code and a zero byte, which is right for ASCII keys only. The
    // search leaves out the terminator, so a longer key that begins with this one would match as
    // well; the first match counts.
    Bytes utf16;

    for (char c : key)
    {
        utf16.push_back (static_cast<uint8_t> (c));
        utf16.push_back (0);
    }

    const auto found = std::search (block.begin(), block.end(), utf16.begin(), utf16.end());
    // The six bytes are the node's length, value length and type, 16 bits each. Tests damage the
    // length at the returned offset and the value length at + 2.
    return found == block.end() ? 0 : static_cast<size_t> (found - block.begin()) - 6;
}
} // namespace

//==============================================================================
TEST (PeVersionResource, ReadsTheProductVersionOfRealImages)
{
    struct Case
    {
        const char* fixture;
        const char* subBlock;
        const char* expected;
    };

    // The x64 and x86 images differ in their optional headers (PE32+ and PE32), which put the data
    // directories at different offsets. An empty text counts as a failed query, just like a
    // missing key.
    const Case cases[] = {
        { "product_1.0.0.2_x64.dll", PRODUCT_VERSION, "1.0.0.2" },
        { "product_1.0.0.2_x86.dll", PRODUCT_VERSION, "1.0.0.2" },
        { "product_1.0.0.2_x64.dll", "\\StringFileInfo\\040904B0\\CompanyName", "Test Devices" },
        // Keys compare without regard to case, as the system's query does.
        { "product_1.0.0.2_x64.dll", "\\stringfileinfo\\040904b0\\PRODUCTVERSION", "1.0.0.2" },
        // A string table is a block, not a text.
        { "product_1.0.0.2_x64.dll", "\\StringFileInfo\\040904B0", "<none>" },
        { "product_1.0.0.2_x64.dll", "\\StringFileInfo\\040904B0\\ProductVersionX", "<none>" },
        { "code_page_0_x64.dll", PRODUCT_VERSION, "<none>" },
        { "code_page_0_x64.dll", PRODUCT_VERSION_CODE_PAGE_0, "2.5.0.0" },
        { "both_tables_x86.dll", PRODUCT_VERSION, "7.0 unicode" },
        { "both_tables_x86.dll", PRODUCT_VERSION_CODE_PAGE_0, "8.0 code page 0" },
        { "empty_unicode_text_x64.dll", PRODUCT_VERSION, "<none>" },
        { "empty_unicode_text_x64.dll", PRODUCT_VERSION_CODE_PAGE_0, "3.1" },
        { "other_language_x64.dll", PRODUCT_VERSION, "<none>" },
        // UTF-16 to UTF-8, a surrogate pair whole, an unpaired surrogate as '?'.
        { "unicode_text_x86.dll", PRODUCT_VERSION, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 ?x" },
    };

    for (const auto& c : cases)
    {
        const Bytes image = readFixture (c.fixture);
        ASSERT_FALSE (image.empty()) << c.fixture << " was not built";
        EXPECT_EQ (query (versionBlockOf (image), c.subBlock), c.expected) << c.fixture << " " << c.subBlock;
    }
}

TEST (PeVersionResource, FindsNothingInImagesWithoutVersionResource)
{
    // Both start at 1, so the check for length 0 proves that a failed search resets it.
    size_t offset = 1, length = 1;
    const Bytes noVersion = readFixture ("no_version_x64.dll");
    ASSERT_FALSE (noVersion.empty());
    EXPECT_FALSE (FindPeVersionResource (noVersion.data(), noVersion.size(), offset, length));
    EXPECT_EQ (length, 0u);

    // Begins with the 'M' of a DOS header, but the second byte is not 'Z'.
    const Bytes notPe (4096, 'M');
    EXPECT_FALSE (FindPeVersionResource (notPe.data(), notPe.size(), offset, length));
    EXPECT_FALSE (FindPeVersionResource (nullptr, 0, offset, length));

    char text[TEXT_SIZE] = "untouched";
    EXPECT_FALSE (QueryVersionText (nullptr, 0, PRODUCT_VERSION, text, sizeof (text)));
    EXPECT_STREQ (text, "");
}

TEST (PeVersionResource, CutsLongTextsAtACharacterBoundary)
{
    const Bytes block = versionBlockOf (readFixture ("long_text_x64.dll"));
    const std::string xs (254, 'x');

    // 254 bytes of x, then a two-byte character that would end at byte 256.
    EXPECT_EQ (query (block, PRODUCT_VERSION), xs);
    // With 512 bytes the whole text fits: 254 + 2 + 60 = 316 bytes and the NUL. With 256 only 255
    // bytes are free for text, so the two-byte character is dropped whole instead of leaving its
    // first half.
    EXPECT_EQ (query (block, PRODUCT_VERSION, 512), xs + "\xC3\xA9" + std::string (60, 'y'));
    // One byte holds just the NUL, and a text cut to nothing is a failed query.
    EXPECT_EQ (query (block, PRODUCT_VERSION, 1), "<none>");
}

//==============================================================================
TEST (PeVersionResource, EveryTruncatedImageFailsWithoutReadingPastItsEnd)
{
    for (const char* fixture : { "product_1.0.0.2_x64.dll", "product_1.0.0.2_x86.dll" })
    {
        const Bytes image = readFixture (fixture);
        size_t fullOffset = 0, fullLength = 0;
        ASSERT_TRUE (FindPeVersionResource (image.data(), image.size(), fullOffset, fullLength)) << fixture;

        for (size_t size = 0; size < image.size(); ++size)
        {
            // An exact-size copy, so that the sanitizer sees any read past the end.
            const Bytes truncated (image.begin(), image.begin() + static_cast<long> (size));
            size_t offset = 0, length = 0;
            const bool found = FindPeVersionResource (truncated.data(), truncated.size(), offset, length);

            // The search succeeds as soon as the whole version block is there, even if later parts
            // of the file are missing. For a block of 500 bytes at offset 1000, cuts to 0 through
            // 1499 fail and cuts from 1500 on succeed.
            EXPECT_EQ (found, size >= fullOffset + fullLength) << fixture << " cut to " << size;

            if (found)
            {
                EXPECT_LE (offset + length, size);
            }
        }

        const Bytes block = versionBlockOf (image);

        for (size_t size = 0; size < block.size(); ++size)
        {
            const Bytes truncated (block.begin(), block.begin() + static_cast<long> (size));
            // The root node's length still states the full size, so a block that is even one byte
            // short is refused, whether or not the text itself survived the cut.
            EXPECT_EQ (query (truncated, PRODUCT_VERSION), "<none>") << fixture << " block cut to " << size;
        }
    }
}

TEST (PeVersionResource, DamagedResourceDirectoriesEndTheSearch)
{
    const Bytes image = readFixture ("product_1.0.0.2_x64.dll");
    const size_t root = resourceSectionOffset (image);
    ASSERT_NE (root, 0u);
    size_t intactOffset = 0, intactLength = 0;
    ASSERT_TRUE (FindPeVersionResource (image.data(), image.size(), intactOffset, intactLength));

    // Root table: 16-byte header, then the version type's entry (name, offset).
    const size_t typeEntryOffsetField = root + 16 + 4;
    // The high bit of an entry's offset field marks a subdirectory. The other 31 bits are an
    // offset from the start of the resource section, not from the file or the current table.
    const uint32_t nameTable = getUInt32 (image, typeEntryOffsetField) & 0x7FFFFFFF;
    const size_t nameEntryOffsetField = root + nameTable + 16 + 4;
    const uint32_t languageTable = getUInt32 (image, nameEntryOffsetField) & 0x7FFFFFFF;
    // The third level points to a leaf, so the high bit is clear and needs no mask. The data entry
    // starts with the RVA of the block, followed by its size at + 4.
    const size_t dataEntry = root + (getUInt32 (image, root + languageTable + 16 + 4));

    struct Damage
    {
        const char* what;
        size_t offset;
        uint32_t value;
    };

    // Each row overwrites one 32-bit field. 0x80000000 is a subdirectory at offset 0, the root
    // itself; a name entry of 0 lacks the flag and so claims a leaf one level too early. At root +
    // 12 the low half is the count of named entries and the high half that of id entries, so
    // 0xFFFF0000 means 0 and 65535. The version type's own entry stays intact there, yet the table
    // must be refused.
    const Damage damages[] = {
        { "type entry points back to the root", typeEntryOffsetField, 0x80000000u },
        { "name entry points back to its own table", nameEntryOffsetField, 0x80000000u | nameTable },
        { "name entry points to a data entry", nameEntryOffsetField, 0 },
        { "type entry points past the section", typeEntryOffsetField, 0xFFFFFFF0u },
        { "root table claims 65535 id entries", root + 12, 0xFFFF0000u },
        { "data entry claims 4 GiB", dataEntry + 4, 0xFFFFFFFFu },
        { "data entry RVA outside every section", dataEntry, 0x7FFF0000u },
        { "data entry of size 0", dataEntry + 4, 0 },
    };

    for (const auto& damage : damages)
    {
        // A fresh copy for each row, so that a failure comes from one damaged field alone.
        Bytes damaged = image;
        putUInt32 (damaged, damage.offset, damage.value);
        size_t offset = 0, length = 0;
        EXPECT_FALSE (FindPeVersionResource (damaged.data(), damaged.size(), offset, length)) << damage.what;
    }
}

TEST (PeVersionResource, LyingLengthsInTheVersionBlockStayInside)
{
    const Bytes block = versionBlockOf (readFixture ("product_1.0.0.2_x64.dll"));
    ASSERT_FALSE (block.empty());
    const size_t stringFileInfo = nodeOffset (block, "StringFileInfo");
    const size_t productVersion = nodeOffset (block, "ProductVersion");
    ASSERT_NE (stringFileInfo, 0u);
    ASSERT_NE (productVersion, 0u);
    ASSERT_EQ (query (block, PRODUCT_VERSION), "1.0.0.2");

    struct Damage
    {
        const char* what;
        size_t offset;
        uint16_t value;
        const char* expected;
    };

    const Damage damages[] = {
        { "root longer than the block", 0, 0xFFFF, "<none>" },
        { "root of length 0", 0, 0, "<none>" },
        { "child of length 0", stringFileInfo, 0, "<none>" },
        { "child shorter than its header", stringFileInfo, 4, "<none>" },
        { "child longer than its parent", stringFileInfo, 0xFFF0, "<none>" },
        // A value longer than its node is cut at the node's end.
        { "text value longer than its node", productVersion + 2, 0xFFFF, "1.0.0.2" },
        { "text value of length 0", productVersion + 2, 0, "<none>" },
        // A value length that leaves out the NUL ends the text all the same.
        { "value length without the NUL", productVersion + 2, 7, "1.0.0.2" },
        { "value length shorter than the text", productVersion + 2, 3, "1.0" },
    };

    for (const auto& damage : damages)
    {
        Bytes damaged = block;
        putUInt16 (damaged, damage.offset, damage.value);
        EXPECT_EQ (query (damaged, PRODUCT_VERSION), damage.expected) << damage.what;
    }

    // A key that never ends: every unit of the node after its header is text.
    Bytes unterminated = block;
    const size_t nodeLength = unterminated[productVersion] | (unterminated[productVersion + 1] << 8);

    // Starts at the key and runs to the node's end, overwriting the key's NUL and the value. The
    // bound unit + 1 keeps both bytes of the last unit inside the node, so the search for a
    // terminator has to stop at the node's length.
    for (size_t unit = productVersion + 6; unit + 1 < productVersion + nodeLength; unit += 2)
        putUInt16 (unterminated, unit, 'k');

    EXPECT_EQ (query (unterminated, PRODUCT_VERSION), "<none>");
}
