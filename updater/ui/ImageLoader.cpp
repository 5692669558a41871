#include "ImageLoader.h"

#include "EmbeddedData.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
struct EmbeddedImage
{
    const void* data;
    int size;
};

// By image index.
const EmbeddedImage embeddedImages[] {
    { EmbeddedData::warning_png, EmbeddedData::warning_pngSize }, // warningImageData
};

//==============================================================================
// The framework's PNG reader does not notice the end of its input and can loop
// for ever on a cut-off file, so a block that starts like a PNG goes to it only
// when its chunks reach IEND within the block.
constexpr uint8_t pngSignature[] { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
constexpr size_t pngChunkOverhead = 12; // length, type, CRC

uint32_t readBigEndian32 (const uint8_t* p)
{
    return ((uint32_t) p[0] << 24) | ((uint32_t) p[1] << 16) | ((uint32_t) p[2] << 8) | (uint32_t) p[3];
}

bool startsLikePng (const uint8_t* data, size_t size)
{
    return size >= sizeof (pngSignature) && std::memcmp (data, pngSignature, sizeof (pngSignature)) == 0;
}

bool pngChunksAreComplete (const uint8_t* data, size_t size)
{
    for (size_t at = sizeof (pngSignature); size - at >= pngChunkOverhead;)
    {
        const auto length = (uint64_t) readBigEndian32 (data + at);

        if (length > size - at - pngChunkOverhead)
            return false;

        if (std::memcmp (data + at + 4, "IEND", 4) == 0)
            return true;

        at += pngChunkOverhead + (size_t) length;
    }

    return false;
}

//==============================================================================
// Uncompressed Windows bitmap: 14-byte file header, 40-byte information header,
// no palette, rows padded to four bytes and stored bottom-up.
constexpr size_t bitmapWidthOffset = 18;
constexpr size_t bitmapHeightOffset = 22;
constexpr size_t bitmapBitCountOffset = 28;
constexpr size_t bitmapPixelOffset = 54;
constexpr int bitsRgb = 24;
constexpr int bitsArgb = 32;

uint16_t readUint16 (const uint8_t* p) { return (uint16_t) (p[0] | (p[1] << 8)); }
int32_t readInt32 (const uint8_t* p) { return (int32_t) ((uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24)); }

// A decoded bitmap goes into the image cache under a key that no block's
// address can have (the framework keys a block by its address), so that the
// cache releases it like any other image.
juce::int64 bitmapCacheKey (const void* data)
{
    return (juce::int64) ((uint64_t) (juce::pointer_sized_uint) data | (uint64_t (1) << 63));
}

juce::Image decodeBitmap (const uint8_t* data, size_t size)
{
    if (size < bitmapPixelOffset || data[0] != 'B' || data[1] != 'M')
        return {};

    const int bits = readUint16 (data + bitmapBitCountOffset);
    const auto width = readInt32 (data + bitmapWidthOffset);
    const auto height = readInt32 (data + bitmapHeightOffset);

    // Top-down bitmaps (negative height) are not handled.
    if ((bits != bitsRgb && bits != bitsArgb) || width <= 0 || height <= 0)
        return {};

    const auto bytesPerPixel = (uint64_t) bits / 8;
    const auto rowBytes = ((uint64_t) width * bytesPerPixel + 3) & ~uint64_t (3);

    if (rowBytes * (uint64_t) height > size - bitmapPixelOffset)
        return {};

    juce::Image decoded (bits == bitsArgb ? juce::Image::ARGB : juce::Image::RGB, width, height, true);
    const juce::Image::BitmapData pixels (decoded, juce::Image::BitmapData::writeOnly);

    for (int row = 0; row < height; ++row)
    {
        const auto* source = data + bitmapPixelOffset + (uint64_t) row * rowBytes;
        const auto line = height - 1 - row;

        for (int x = 0; x < width; ++x, source += bytesPerPixel)
        {
            const auto blue = source[0], green = source[1], red = source[2];
            auto* destination = pixels.getPixelPointer (x, line);

            if (bits == bitsArgb)
            {
                // Bitmaps keep straight alpha; the framework's ARGB is premultiplied.
                juce::PixelARGB pixel (source[3], red, green, blue);
                pixel.premultiply();
                reinterpret_cast<juce::PixelARGB*> (destination)->set (pixel);
            }
            else
            {
                reinterpret_cast<juce::PixelRGB*> (destination)->setARGB (0xFF, red, green, blue);
            }
        }
    }

    return decoded;
}
}

//==============================================================================
ImageLoader* ImageLoader::instance = nullptr;

void ImageLoader::createInstance()
{
    if (instance == nullptr)
        instance = new ImageLoader();
}

ImageLoader* ImageLoader::getInstance()
{
    if (instance == nullptr)
        createInstance();

    return instance;
}

void ImageLoader::deleteInstance()
{
    delete instance;
    instance = nullptr;
}

ImageLoader::ImageLoader()
{
    loadImage (warningImage, image);
}

// Dropping our reference leaves the pixels to the image cache, which frees them
// once nobody else holds them.
ImageLoader::~ImageLoader() = default;

juce::Image* ImageLoader::getImage (int index) const noexcept
{
    return index == warningImage ? image.get() : nullptr;
}

void ImageLoader::loadImage (int index, std::unique_ptr<juce::Image>& out)
{
    out.reset();

    if (! juce::isPositiveAndBelow (index, (int) std::size (embeddedImages)))
        return;

    const auto& embedded = embeddedImages[index];
    auto decoded = decodeImageData (embedded.data, (size_t) embedded.size);

    if (decoded.isValid())
        out = std::make_unique<juce::Image> (decoded);
}

juce::Image ImageLoader::decodeImageData (const void* data, size_t size)
{
    if (data == nullptr || size == 0 || size > (size_t) std::numeric_limits<int>::max())
        return {};

    const auto* bytes = static_cast<const uint8_t*> (data);

    if (startsLikePng (bytes, size) && ! pngChunksAreComplete (bytes, size))
        return {};

    auto cached = juce::ImageCache::getFromMemory (data, (int) size);

    if (cached.isValid())
        return cached;

    auto bitmap = decodeBitmap (bytes, size);

    if (bitmap.isValid())
        juce::ImageCache::addImageToCache (bitmap, bitmapCacheKey (data));

    return bitmap;
}
