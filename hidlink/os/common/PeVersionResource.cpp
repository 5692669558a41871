#include "PeVersionResource.h"

#include <cstring>

namespace
{
//==============================================================================
// PE headers. Offsets are those of the PE/COFF layout; every one is checked
// against the image size before it is read.
constexpr size_t DOS_HEADER_SIZE = 64;
constexpr size_t DOS_PE_OFFSET_FIELD = 0x3C;
constexpr size_t PE_SIGNATURE_SIZE = 4;
constexpr size_t COFF_HEADER_SIZE = 20;
constexpr size_t COFF_SECTION_COUNT_FIELD = 2;
constexpr size_t COFF_OPTIONAL_SIZE_FIELD = 16;
constexpr uint16_t OPTIONAL_MAGIC_PE32 = 0x10B;
constexpr uint16_t OPTIONAL_MAGIC_PE32_PLUS = 0x20B;
constexpr size_t PE32_DIRECTORY_COUNT_FIELD = 92;
constexpr size_t PE32_PLUS_DIRECTORY_COUNT_FIELD = 108;
constexpr size_t DATA_DIRECTORY_SIZE = 8;
constexpr uint32_t RESOURCE_DIRECTORY_INDEX = 2;
constexpr size_t SECTION_HEADER_SIZE = 40;
constexpr size_t SECTION_VIRTUAL_ADDRESS_FIELD = 12;
constexpr size_t SECTION_RAW_SIZE_FIELD = 16;
constexpr size_t SECTION_RAW_POINTER_FIELD = 20;

// Resource directory: a 16-byte table header with the counts of named and of
// numbered entries, then 8-byte entries; the high bit of an entry's name marks
// a name string, the high bit of its offset a sub-directory.
constexpr size_t RESOURCE_TABLE_HEADER_SIZE = 16;
constexpr size_t RESOURCE_NAMED_COUNT_FIELD = 12;
constexpr size_t RESOURCE_ID_COUNT_FIELD = 14;
constexpr size_t RESOURCE_ENTRY_SIZE = 8;
constexpr size_t RESOURCE_DATA_ENTRY_SIZE = 16;
constexpr uint32_t RESOURCE_HIGH_BIT = 0x80000000u;

// Version block nodes: length, value length, type, then the UTF-16 key; the
// value and the children start on 4-byte boundaries of the block.
constexpr size_t VERSION_NODE_HEADER_SIZE = 6;
constexpr uint16_t VERSION_VALUE_TYPE_TEXT = 1;
constexpr size_t VERSION_ALIGNMENT = 4;

uint16_t readUInt16 (const uint8_t* bytes)
{
    return static_cast<uint16_t> (bytes[0] | (bytes[1] << 8));
}

uint32_t readUInt32 (const uint8_t* bytes)
{
    return static_cast<uint32_t> (bytes[0]) | (static_cast<uint32_t> (bytes[1]) << 8)
        | (static_cast<uint32_t> (bytes[2]) << 16) | (static_cast<uint32_t> (bytes[3]) << 24);
}

// True when [offset, offset + length) lies within a buffer of size bytes,
// without overflowing on lying lengths.
bool fits (size_t offset, size_t length, size_t size)
{
    return offset <= size && length <= size - offset;
}

size_t alignUp (size_t offset)
{
    return (offset + VERSION_ALIGNMENT - 1) & ~(VERSION_ALIGNMENT - 1);
}

//==============================================================================
struct PeImage
{
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    size_t sectionTable = 0;
    uint32_t sectionCount = 0;
};

// Maps an RVA to a file offset and the number of bytes of the section's raw
// data that follow it in the file.
bool mapVirtualAddress (const PeImage& image, uint32_t rva, size_t& fileOffset, size_t& available)
{
    for (uint32_t i = 0; i < image.sectionCount; ++i)
    {
        const uint8_t* section = image.bytes + image.sectionTable + i * SECTION_HEADER_SIZE;
        const uint32_t virtualAddress = readUInt32 (section + SECTION_VIRTUAL_ADDRESS_FIELD);
        const uint32_t rawSize = readUInt32 (section + SECTION_RAW_SIZE_FIELD);
        const uint32_t rawPointer = readUInt32 (section + SECTION_RAW_POINTER_FIELD);

        if (rva < virtualAddress || rva - virtualAddress >= rawSize)
            continue;

        const size_t delta = rva - virtualAddress;

        // A section may claim more raw data than the file holds (a truncated file).
        if (rawPointer >= image.size || delta >= image.size - rawPointer)
            return false;

        fileOffset = rawPointer + delta;
        const size_t inSection = rawSize - delta;
        const size_t inFile = image.size - fileOffset;
        available = inSection < inFile ? inSection : inFile;
        return true;
    }

    return false;
}

bool readPeHeaders (const uint8_t* bytes, size_t size, PeImage& image, uint32_t& resourceRva)
{
    if (size < DOS_HEADER_SIZE || bytes[0] != 'M' || bytes[1] != 'Z')
        return false;

    const size_t peOffset = readUInt32 (bytes + DOS_PE_OFFSET_FIELD);

    if (! fits (peOffset, PE_SIGNATURE_SIZE + COFF_HEADER_SIZE, size)
        || std::memcmp (bytes + peOffset, "PE\0\0", PE_SIGNATURE_SIZE) != 0)
        return false;

    const uint8_t* coff = bytes + peOffset + PE_SIGNATURE_SIZE;
    const uint32_t sectionCount = readUInt16 (coff + COFF_SECTION_COUNT_FIELD);
    const size_t optionalSize = readUInt16 (coff + COFF_OPTIONAL_SIZE_FIELD);
    const size_t optionalOffset = peOffset + PE_SIGNATURE_SIZE + COFF_HEADER_SIZE;

    if (optionalSize < 2 || ! fits (optionalOffset, optionalSize, size))
        return false;

    const uint8_t* optional = bytes + optionalOffset;
    const uint16_t magic = readUInt16 (optional);
    size_t countField = 0;

    if (magic == OPTIONAL_MAGIC_PE32)
        countField = PE32_DIRECTORY_COUNT_FIELD;
    else if (magic == OPTIONAL_MAGIC_PE32_PLUS)
        countField = PE32_PLUS_DIRECTORY_COUNT_FIELD;
    else
        return false;

    if (! fits (countField, 4, optionalSize))
        return false;

    const uint32_t directoryCount = readUInt32 (optional + countField);
    const size_t resourceDirectory = countField + 4 + RESOURCE_DIRECTORY_INDEX * DATA_DIRECTORY_SIZE;

    if (directoryCount <= RESOURCE_DIRECTORY_INDEX || ! fits (resourceDirectory, DATA_DIRECTORY_SIZE, optionalSize))
        return false;

    resourceRva = readUInt32 (optional + resourceDirectory);

    const size_t sectionTable = optionalOffset + optionalSize;

    if (resourceRva == 0 || ! fits (sectionTable, sectionCount * SECTION_HEADER_SIZE, size))
        return false;

    image.bytes = bytes;
    image.size = size;
    image.sectionTable = sectionTable;
    image.sectionCount = sectionCount;
    return true;
}

//==============================================================================
// The resource tree as it lies in the file: base is the file offset of its
// root table, size the bytes of its section that follow.
struct ResourceTree
{
    const uint8_t* base = nullptr;
    size_t size = 0;
};

enum class EntryChoice
{
    exactId,  // only the entry with this id
    idOrFirst // the entry with this id, else the first entry of the table
};

// Picks an entry of the table at tableOffset and returns its offset field.
bool findResourceEntry (const ResourceTree& tree, size_t tableOffset, uint32_t id, EntryChoice choice, uint32_t& target)
{
    if (! fits (tableOffset, RESOURCE_TABLE_HEADER_SIZE, tree.size))
        return false;

    const uint8_t* table = tree.base + tableOffset;
    const size_t entryCount = static_cast<size_t> (readUInt16 (table + RESOURCE_NAMED_COUNT_FIELD))
        + readUInt16 (table + RESOURCE_ID_COUNT_FIELD);
    const size_t entriesOffset = tableOffset + RESOURCE_TABLE_HEADER_SIZE;

    if (entryCount == 0 || ! fits (entriesOffset, entryCount * RESOURCE_ENTRY_SIZE, tree.size))
        return false;

    for (size_t i = 0; i < entryCount; ++i)
    {
        const uint8_t* entry = tree.base + entriesOffset + i * RESOURCE_ENTRY_SIZE;

        if (readUInt32 (entry) == id)
        {
            target = readUInt32 (entry + 4);
            return true;
        }
    }

    if (choice == EntryChoice::exactId)
        return false;

    target = readUInt32 (tree.base + entriesOffset + 4);
    return true;
}

// The one step down the tree to a sub-directory: its offset must name a
// table, never a data entry.
bool descend (const ResourceTree& tree, size_t tableOffset, uint32_t id, EntryChoice choice, size_t& childOffset)
{
    uint32_t target = 0;

    if (! findResourceEntry (tree, tableOffset, id, choice, target) || (target & RESOURCE_HIGH_BIT) == 0)
        return false;

    childOffset = target & ~RESOURCE_HIGH_BIT;
    return true;
}

//==============================================================================
struct VersionNode
{
    size_t start = 0;
    size_t end = 0;
    size_t keyStart = 0; // first UTF-16 unit of the key
    size_t keyUnits = 0; // without the terminating NUL
    size_t valueStart = 0;
    size_t valueEnd = 0;
    size_t childrenStart = 0;
    uint16_t type = 0;
};

// Reads the node at offset within [0, limit). A node must be longer than its
// header and end within its parent, which keeps every walk finite.
bool readVersionNode (const uint8_t* block, size_t offset, size_t limit, VersionNode& node)
{
    if (! fits (offset, VERSION_NODE_HEADER_SIZE, limit))
        return false;

    const size_t length = readUInt16 (block + offset);
    const size_t valueLength = readUInt16 (block + offset + 2);

    if (length <= VERSION_NODE_HEADER_SIZE || ! fits (offset, length, limit))
        return false;

    node.start = offset;
    node.end = offset + length;
    node.type = readUInt16 (block + offset + 4);
    node.keyStart = offset + VERSION_NODE_HEADER_SIZE;

    size_t unit = node.keyStart;

    while (unit + 2 <= node.end && readUInt16 (block + unit) != 0)
        unit += 2;

    if (unit + 2 > node.end)
        return false;

    node.keyUnits = (unit - node.keyStart) / 2;

    const size_t valueStart = alignUp (unit + 2);
    node.valueStart = valueStart < node.end ? valueStart : node.end;

    // Text values count UTF-16 units, others bytes; a value that claims more
    // than its node holds is cut at the node's end.
    const size_t valueBytes = node.type == VERSION_VALUE_TYPE_TEXT ? valueLength * 2 : valueLength;
    node.valueEnd = fits (node.valueStart, valueBytes, node.end) ? node.valueStart + valueBytes : node.end;

    const size_t childrenStart = alignUp (node.valueEnd);
    node.childrenStart = childrenStart < node.end ? childrenStart : node.end;
    return true;
}

char asciiLower (unsigned int c)
{
    return static_cast<char> (c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

bool keyEquals (const uint8_t* block, const VersionNode& node, const char* key, size_t keyLength)
{
    if (node.keyUnits != keyLength)
        return false;

    for (size_t i = 0; i < keyLength; ++i)
    {
        const unsigned int unit = readUInt16 (block + node.keyStart + 2 * i);

        if (unit >= 0x80 || asciiLower (unit) != asciiLower (static_cast<unsigned char> (key[i])))
            return false;
    }

    return true;
}

bool findChild (const uint8_t* block, const VersionNode& parent, const char* key, size_t keyLength, VersionNode& child)
{
    size_t offset = parent.childrenStart;

    while (offset < parent.end)
    {
        if (! readVersionNode (block, offset, parent.end, child))
            return false;

        if (keyEquals (block, child, key, keyLength))
            return true;

        offset = alignUp (child.end);
    }

    return false;
}

//==============================================================================
// Appends one code point as UTF-8 if it fits whole within capacity bytes.
bool appendUtf8 (uint32_t codePoint, char* text, size_t& used, size_t capacity)
{
    uint8_t encoded[4];
    size_t length = 0;

    if (codePoint < 0x80)
    {
        encoded[length++] = static_cast<uint8_t> (codePoint);
    }
    else if (codePoint < 0x800)
    {
        encoded[length++] = static_cast<uint8_t> (0xC0 | (codePoint >> 6));
        encoded[length++] = static_cast<uint8_t> (0x80 | (codePoint & 0x3F));
    }
    else if (codePoint < 0x10000)
    {
        encoded[length++] = static_cast<uint8_t> (0xE0 | (codePoint >> 12));
        encoded[length++] = static_cast<uint8_t> (0x80 | ((codePoint >> 6) & 0x3F));
        encoded[length++] = static_cast<uint8_t> (0x80 | (codePoint & 0x3F));
    }
    else
    {
        encoded[length++] = static_cast<uint8_t> (0xF0 | (codePoint >> 18));
        encoded[length++] = static_cast<uint8_t> (0x80 | ((codePoint >> 12) & 0x3F));
        encoded[length++] = static_cast<uint8_t> (0x80 | ((codePoint >> 6) & 0x3F));
        encoded[length++] = static_cast<uint8_t> (0x80 | (codePoint & 0x3F));
    }

    if (length > capacity - used)
        return false;

    std::memcpy (text + used, encoded, length);
    used += length;
    return true;
}

// Converts the UTF-16 text in [start, end) up to its first NUL; an unpaired
// surrogate becomes '?', as the system's conversion to 8-bit text does.
size_t convertUtf16ToUtf8 (const uint8_t* block, size_t start, size_t end, char* text, size_t capacity)
{
    constexpr uint32_t highSurrogateFirst = 0xD800, lowSurrogateFirst = 0xDC00, surrogateEnd = 0xE000;
    size_t used = 0;

    for (size_t offset = start; offset + 2 <= end;)
    {
        uint32_t codePoint = readUInt16 (block + offset);
        offset += 2;

        if (codePoint == 0)
            break;

        if (codePoint >= highSurrogateFirst && codePoint < lowSurrogateFirst)
        {
            const uint32_t next = offset + 2 <= end ? readUInt16 (block + offset) : 0;

            if (next >= lowSurrogateFirst && next < surrogateEnd)
            {
                codePoint = 0x10000 + ((codePoint - highSurrogateFirst) << 10) + (next - lowSurrogateFirst);
                offset += 2;
            }
            else
            {
                codePoint = '?';
            }
        }
        else if (codePoint >= lowSurrogateFirst && codePoint < surrogateEnd)
        {
            codePoint = '?';
        }

        if (! appendUtf8 (codePoint, text, used, capacity))
            break;
    }

    return used;
}
} // namespace

//==============================================================================
bool FindPeVersionResource (const uint8_t* image, size_t imageSize, size_t& offset, size_t& length)
{
    offset = 0;
    length = 0;

    if (image == nullptr)
        return false;

    PeImage pe;
    uint32_t resourceRva = 0;
    ResourceTree tree;
    size_t treeOffset = 0;

    if (! readPeHeaders (image, imageSize, pe, resourceRva) || ! mapVirtualAddress (pe, resourceRva, treeOffset, tree.size))
        return false;

    tree.base = image + treeOffset;

    // Type, name and language: three levels, no more, whatever the offsets say.
    size_t nameTable = 0, languageTable = 0;
    uint32_t dataEntryOffset = 0;

    if (! descend (tree, 0, PE_RESOURCE_TYPE_VERSION, EntryChoice::exactId, nameTable)
        || ! descend (tree, nameTable, PE_VERSION_RESOURCE_ID, EntryChoice::idOrFirst, languageTable)
        || ! findResourceEntry (tree, languageTable, 0, EntryChoice::idOrFirst, dataEntryOffset)
        || (dataEntryOffset & RESOURCE_HIGH_BIT) != 0
        || ! fits (dataEntryOffset, RESOURCE_DATA_ENTRY_SIZE, tree.size))
        return false;

    const uint32_t dataRva = readUInt32 (tree.base + dataEntryOffset);
    const uint32_t dataSize = readUInt32 (tree.base + dataEntryOffset + 4);
    size_t dataOffset = 0, available = 0;

    if (dataSize == 0 || ! mapVirtualAddress (pe, dataRva, dataOffset, available) || dataSize > available)
        return false;

    offset = dataOffset;
    length = dataSize;
    return true;
}

bool QueryVersionText (const uint8_t* block, size_t blockSize, const char* subBlock, char* text, size_t textSize)
{
    if (text == nullptr || textSize == 0)
        return false;

    text[0] = '\0';

    if (block == nullptr || subBlock == nullptr)
        return false;

    VersionNode node;

    if (! readVersionNode (block, 0, blockSize, node))
        return false;

    for (const char* key = subBlock; *key != '\0';)
    {
        if (*key == '\\')
        {
            ++key;
            continue;
        }

        const char* keyEnd = std::strchr (key, '\\');
        const size_t keyLength = keyEnd != nullptr ? static_cast<size_t> (keyEnd - key) : std::strlen (key);
        VersionNode child;

        if (! findChild (block, node, key, keyLength, child))
            return false;

        node = child;
        key += keyLength;
    }

    const size_t used = convertUtf16ToUtf8 (block, node.valueStart, node.valueEnd, text, textSize - 1);
    text[used] = '\0';
    return used > 0;
}
