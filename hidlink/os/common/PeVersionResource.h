// A reader of the version resource of a PE file (an .exe, .dll or .sys image)
// held in memory, for the systems that have no version.dll: the layer under
// GetFileVersionInfo on Linux and on the simulated bus.
//
// Everything here is outside data: every offset and length read from the image
// is checked against the bytes that are really there, the walk of the resource
// directory has a fixed depth, and every node of the version block must be
// longer than its header, so no input makes a read leave the buffer or loop.
#pragma once

#include <cstddef>
#include <cstdint>

// Resource type of a version resource (RT_VERSION) and the id its one
// resource conventionally has (VS_VERSION_INFO).
constexpr uint32_t PE_RESOURCE_TYPE_VERSION = 16;
constexpr uint32_t PE_VERSION_RESOURCE_ID = 1;

// Finds the version resource of a PE image. On success offset and length give
// its bytes inside [image, image + imageSize); false when the image is not a
// PE file, has no version resource, or any structure on the way is damaged.
bool FindPeVersionResource (const uint8_t* image, size_t imageSize, size_t& offset, size_t& length);

// Looks a text value up in a version block (the resource found above), with
// the sub-block syntax of VerQueryValue: "\StringFileInfo\040904B0\ProductVersion".
// Keys compare without regard to ASCII case. The UTF-16 text is written to
// text as UTF-8, cut at a character boundary to at most textSize - 1 bytes and
// always NUL-terminated. Returns false, with text empty, when a key is missing,
// the value is not text, the block is damaged or the text is empty.
bool QueryVersionText (const uint8_t* block, size_t blockSize, const char* subBlock, char* text, size_t textSize);
