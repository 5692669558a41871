#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <memory>

/*  The program's pictures, decoded once and handed out by index. One instance per
    program, used on the message thread only; image 0 is the warning icon.
*/
class ImageLoader
{
public:
    static constexpr int warningImage = 0;

    /** Builds the instance, which decodes the images, if there is none. */
    static void createInstance();

    /** Never null: creates the instance when needed. */
    static ImageLoader* getInstance();

    static void deleteInstance();

    virtual ~ImageLoader();

    /** The decoded image, or null for an index without one or an image that could
        not be decoded. Valid until deleteInstance. */
    juce::Image* getImage (int index) const noexcept;

    /** Decodes a block through the framework's image cache (PNG and the other
        formats it reads), or else as an uncompressed 24- or 32-bit Windows bitmap
        with a 40-byte header and bottom-up rows. An invalid image when neither
        reads it, a bitmap whose rows reach past the end of the block included. */
    static juce::Image decodeImageData (const void* data, size_t size);

private:
    ImageLoader();

    void loadImage (int index, std::unique_ptr<juce::Image>& out);

    std::unique_ptr<juce::Image> image;

    static ImageLoader* instance;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageLoader)
};
