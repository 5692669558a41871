/*
 * Decodes bitmap and PNG bytes through ImageLoader and checks the resulting pixels, the rejected
 * inputs and the sharing of the decoded warning icon. Bitmap tests build a file in memory with
 * makeBitmap, hand it to decode and compare pixels or validity, while the PNG test works on the
 * embedded icon, whole, cut short or altered. The fixture deletes the ImageLoader singleton around
 * each test, so no test starts with an instance left by another.
 */
#include "GuiTestSupport.h"
#include "ui/ImageLoader.h"

#include <EmbeddedData.h>

#include <cstdint>
#include <vector>

using namespace guitest;

namespace
{
class ImageLoaderTest : public GuiTest
{
protected:
    // GoogleTest calls SetUp after the fixture is constructed and TearDown before it is destroyed,
    // so both deletions happen while the JUCE initialiser in GuiTest is still alive.
    void SetUp() override { ImageLoader::deleteInstance(); }
    void TearDown() override { ImageLoader::deleteInstance(); }
};

struct Bgra
{
    // The members follow the byte order in the file, so an initialiser lists blue first: { 0x00,
    // 0x00, 0xFF, 0xFF } is opaque red.
    uint8_t b, g, r, a;
};

// An uncompressed Windows bitmap: file header, 40-byte information header and
// rows padded to four bytes, the bottom row first. rows[0] is the top line.
std::vector<uint8_t> makeBitmap (int width, int height, int bits, const std::vector<std::vector<Bgra>>& rows)
{
    // Rounds up to a multiple of four: three pixels at 24 bits take 9 bytes and become 12, at 32
    // bits they take 12 and stay 12.
    const int rowBytes = (width * bits / 8 + 3) & ~3;
    // A zero or negative height leaves only the 54 header bytes. The zero fill matters too,
    // because header fields not written below, such as the compression type, must read as 0.
    std::vector<uint8_t> data (54 + (size_t) (rowBytes * std::max (0, height)), 0);

    // Bitmap fields are little-endian, so the low byte goes first; a height of -2 is stored as FE
    // FF FF FF.
    auto put16 = [&] (size_t at, int v) { data[at] = (uint8_t) v; data[at + 1] = (uint8_t) (v >> 8); };
    auto put32 = [&] (size_t at, int v) { put16 (at, v & 0xFFFF); put16 (at + 2, (v >> 16) & 0xFFFF); };

    data[0] = 'B';
    data[1] = 'M';
    put32 (2, (int) data.size());
    put32 (10, 54);
    put32 (14, 40);
    put32 (18, width);
    put32 (22, height);
    put16 (26, 1);
    put16 (28, bits);

    for (int line = 0; line < (int) rows.size(); ++line)
    {
        auto* out = data.data() + 54 + (size_t) ((height - 1 - line) * rowBytes);

        for (const auto& p : rows[(size_t) line])
        {
            *out++ = p.b;
            *out++ = p.g;
            *out++ = p.r;

            if (bits == 32)
                *out++ = p.a;
        }

        // Row padding that must not be read as pixels.
        for (auto* pad = out; pad < data.data() + 54 + (size_t) ((height - line) * rowBytes); ++pad)
            *pad = 0xEE;
    }

    return data;
}

// Three pixels wide (9 or 12 bytes a row, so 24 bits need padding), two lines.
const std::vector<std::vector<Bgra>> pixels3x2 {
    { { 0x00, 0x00, 0xFF, 0xFF }, { 0x00, 0xFF, 0x00, 0xFF }, { 0xFF, 0x00, 0x00, 0xFF } }, // red, green, blue
    { { 0x10, 0x20, 0x30, 0xFF }, { 0xFF, 0xFF, 0xFF, 0xFF }, { 0x00, 0x00, 0x00, 0xFF } },
};

juce::Image decode (const std::vector<uint8_t>& data)
{
    return ImageLoader::decodeImageData (data.data(), data.size());
}
} // namespace

TEST_F (ImageLoaderTest, WarningIconIs56By55WithTransparentCornersAndAYellowTriangle)
{
    auto* image = ImageLoader::getInstance()->getImage (ImageLoader::warningImage);

    ASSERT_NE (image, nullptr);
    EXPECT_EQ (image->getWidth(), 56);
    EXPECT_EQ (image->getHeight(), 55);
    EXPECT_TRUE (image->hasAlphaChannel());

    for (const auto corner : { juce::Point<int> (0, 0), { 55, 0 }, { 0, 54 }, { 55, 54 } })
        EXPECT_EQ (image->getPixelAt (corner.x, corner.y).getAlpha(), 0) << corner.toString();

    EXPECT_EQ (argbAt (*image, 16, 44), 0xFFE1D040u); // yellow (225, 208, 64)
    EXPECT_EQ (argbAt (*image, 28, 28), 0xFF000000u); // the exclamation mark
}

TEST_F (ImageLoaderTest, EveryOtherIndexHasNoImage)
{
    auto* loader = ImageLoader::getInstance();

    for (const auto index : { 1, -1, 2, 1000 })
        EXPECT_EQ (loader->getImage (index), nullptr) << index;
}

TEST_F (ImageLoaderTest, DecodesOncePerInstanceAndReusesTheCachedPixels)
{
    ImageLoader::createInstance();
    auto* first = ImageLoader::getInstance();
    auto* again = ImageLoader::getInstance();
    ImageLoader::createInstance();

    EXPECT_EQ (first, ImageLoader::getInstance());
    EXPECT_EQ (again, first);

    auto* image = first->getImage (0);
    ASSERT_NE (image, nullptr);
    // Comparing the address of the shared pixel object, not the colours, is what shows that no
    // second decode took place.
    const auto* pixels = image->getPixelData();

    // A new instance gets the image the cache still holds instead of decoding again.
    ImageLoader::deleteInstance();
    auto* recreated = ImageLoader::getInstance()->getImage (0);
    ASSERT_NE (recreated, nullptr);
    EXPECT_EQ (recreated->getPixelData(), pixels);
}

TEST_F (ImageLoaderTest, BottomUpBitmapsWithRowPaddingDecodeUpright)
{
    for (const auto bits : { 24, 32 })
    {
        SCOPED_TRACE (bits);
        const auto image = decode (makeBitmap (3, 2, bits, pixels3x2));

        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), 3);
        EXPECT_EQ (image.getHeight(), 2);
        EXPECT_EQ (image.getFormat(), bits == 32 ? juce::Image::ARGB : juce::Image::RGB);

        EXPECT_EQ (argbAt (image, 0, 0), 0xFFFF0000u);
        EXPECT_EQ (argbAt (image, 1, 0), 0xFF00FF00u);
        EXPECT_EQ (argbAt (image, 2, 0), 0xFF0000FFu);
        // Three different channel values (blue 0x10, green 0x20, red 0x30) reveal any swap of
        // channels.
        EXPECT_EQ (argbAt (image, 0, 1), 0xFF302010u);
        EXPECT_EQ (argbAt (image, 1, 1), 0xFFFFFFFFu);
        EXPECT_EQ (argbAt (image, 2, 1), 0xFF000000u);
    }
}

TEST_F (ImageLoaderTest, ThirtyTwoBitAlphaIsKeptAsTransparency)
{
    const auto image = decode (makeBitmap (1, 1, 32, { { { 0x00, 0x00, 0xFF, 0x80 } } }));

    ASSERT_TRUE (image.isValid());
    const auto pixel = image.getPixelAt (0, 0);
    EXPECT_EQ (pixel.getAlpha(), 0x80);
    // JUCE keeps ARGB pixels premultiplied by alpha, so red at half transparency may come back
    // slightly rounded.
    EXPECT_NEAR (pixel.getRed(), 0xFF, 2);
    EXPECT_EQ (pixel.getGreen(), 0);
}

TEST_F (ImageLoaderTest, BitmapsItCannotReadGiveNoImage)
{
    // The cases derived from this bitmap change one thing each, so it must decode first; otherwise
    // their failure to decode would prove nothing.
    auto valid = makeBitmap (3, 2, 24, pixels3x2);
    ASSERT_TRUE (decode (valid).isValid());

    struct Case
    {
        const char* what;
        std::vector<uint8_t> data;
    };
    std::vector<Case> cases;

    cases.push_back ({ "8 bits per pixel", makeBitmap (3, 2, 8, {}) });
    cases.push_back ({ "16 bits per pixel", makeBitmap (3, 2, 16, {}) });
    cases.push_back ({ "width 0", makeBitmap (0, 2, 24, {}) });
    cases.push_back ({ "height 0", makeBitmap (3, 0, 24, {}) });
    cases.push_back ({ "negative width", makeBitmap (-3, 2, 24, {}) });
    cases.push_back ({ "top-down (negative height)", makeBitmap (3, -2, 24, {}) });

    auto truncated = valid;
    truncated.pop_back();
    cases.push_back ({ "last row one byte short", truncated });

    cases.push_back ({ "header only", std::vector<uint8_t> (valid.begin(), valid.begin() + 54) });
    cases.push_back ({ "shorter than the header", std::vector<uint8_t> (valid.begin(), valid.begin() + 40) });

    auto notBitmap = valid;
    notBitmap[1] = 'X';
    cases.push_back ({ "no BM signature", notBitmap });

    auto huge = valid;
    // With the next line this makes the little-endian width 0x7FFFFFFF, while only 24 bytes of
    // pixel data follow the header.
    huge[18] = huge[19] = huge[20] = 0xFF;
    huge[21] = 0x7F;
    cases.push_back ({ "width far beyond the data", huge });

    for (const auto& c : cases)
        EXPECT_FALSE (decode (c.data).isValid()) << c.what;

    EXPECT_FALSE (ImageLoader::decodeImageData (nullptr, 100).isValid());
    EXPECT_FALSE (ImageLoader::decodeImageData (valid.data(), 0).isValid());
}

TEST_F (ImageLoaderTest, TheEmbeddedPngDecodesAndACutOffOneGivesNoImage)
{
    const auto* png = reinterpret_cast<const uint8_t*> (EmbeddedData::warning_png);
    const auto size = (size_t) EmbeddedData::warning_pngSize;

    const auto image = ImageLoader::decodeImageData (png, size);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 56, 55));

    // The framework's reader would spin on these; they must come back empty, and at once.
    struct Case
    {
        const char* what;
        size_t keep;
    };

    // The signature takes 8 bytes. Keeping 20 adds the length and type of IHDR and four of its 13
    // data bytes, and size - 1 loses only the last checksum byte of IEND.
    for (const auto c : { Case { "signature only", 8 }, Case { "cut inside the header", 20 },
                          Case { "cut inside the pixel data", 100 }, Case { "cut inside IEND", size - 1 } })
    {
        const std::vector<uint8_t> cut (png, png + c.keep);
        EXPECT_FALSE (decode (cut).isValid()) << c.what;
    }

    std::vector<uint8_t> lying (png, png + size);
    lying[8] = 0x7F; // IHDR claims to be longer than the file
    EXPECT_FALSE (decode (lying).isValid());
}
