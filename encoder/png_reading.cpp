// The PNG reader: any PNG becomes a depth 24 (RGB) or depth 8 (grey) picture. Palettes and depths
// below 8 bits are expanded, 16-bit samples keep their high byte, and transparency is composited
// onto white, as picture viewers show it.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "encoder/picture_kind.h"
#include "encoder/picture_readers.h"

namespace zaq::detail {
namespace {

// Deflate shrinks data at most 1032 times: a header claiming more pixel bytes than that many per
// byte of file cannot be backed by data, so nothing is allocated.
constexpr std::uint64_t maxInflation = 1032;

struct PngInput {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position;
    bool cutOff;  // set before the jump out of a read past the end
};

void readInput(png_structp png, png_bytep out, std::size_t length)
{
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    if (length > input->size - input->position) {
        input->cutOff = true;
        png_error(png, "cut short");
    }
    std::memcpy(out, input->data + input->position, length);
    input->position += length;
}

// libpng's own handlers print; these are silent, and a fatal error jumps back into decodePng.
[[noreturn]] void failSilently(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

// Decodes into 8-bit samples of `channels` (1 to 4, alpha last) per pixel. Keeps only trivial
// locals: a libpng error long-jumps back into it.
PictureFault decodePng(ByteView file, WorkingPicture& picture, int& channels)
{
    PngInput input{file.data(), file.size(), 0, false};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, failSilently, ignoreWarning);
    if (png == nullptr) {
        return PictureFault::NoMemory;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return PictureFault::NoMemory;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return input.cutOff ? PictureFault::CutOff : PictureFault::Damaged;
    }
    png_set_read_fn(png, &input, readInput);
    // libpng's own check of the header's sides.
    png_set_user_limits(png, std::uint32_t(maxPictureSide), std::uint32_t(maxPictureSide));
    png_read_info(png, info);
    const std::uint32_t width = png_get_image_width(png, info);
    const std::uint32_t height = png_get_image_height(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    const int colourType = png_get_color_type(png, info);
    const std::uint64_t storedBits =
        std::uint64_t(width) * height * png_get_channels(png, info) * std::uint64_t(bitDepth);
    // More pixels than its data could hold: cut off, or a header that lies.
    if (!pictureSizeAllowed(width, height) || storedBits / 8 > maxInflation * file.size()) {
        png_destroy_read_struct(&png, &info, nullptr);
        return pictureSizeAllowed(width, height) ? PictureFault::CutOff : PictureFault::TooLarge;
    }
    if (colourType == PNG_COLOR_TYPE_PALETTE || bitDepth < 8 || png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_expand(png);
    }
    if (bitDepth == 16) {
        png_set_strip_16(png);
    }
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    channels = png_get_channels(png, info);
    PictureFault fault = png_get_rowbytes(png, info) == std::size_t(width) * std::size_t(channels)
                             ? allocatePicture(picture, width, height, channels)
                             : PictureFault::Unsupported;
    if (fault != PictureFault::None) {
        png_destroy_read_struct(&png, &info, nullptr);
        return fault;
    }
    for (int pass = 0; pass < passes; ++pass) {
        for (std::uint32_t y = 0; y < height; ++y) {
            png_read_row(png, picture.pixels.data() + std::size_t(y) * png_get_rowbytes(png, info), nullptr);
        }
    }
    // Chunks after the picture data are not needed.
    png_destroy_read_struct(&png, &info, nullptr);
    return PictureFault::None;
}

// Drops the alpha channel in place, blending each pixel onto white.
void compositeOntoWhite(Bytes& pixels, std::size_t pixelCount, int colourChannels)
{
    const int channels = colourChannels + 1;
    for (std::size_t i = 0; i < pixelCount; ++i) {
        const std::uint8_t* in = &pixels[i * std::size_t(channels)];
        std::uint8_t* out = &pixels[i * std::size_t(colourChannels)];
        const unsigned alpha = in[colourChannels];
        std::uint8_t blended[3];
        for (int c = 0; c < colourChannels; ++c) {
            blended[c] = std::uint8_t((in[c] * alpha + 255 * (255 - alpha) + 127) / 255);
        }
        std::memcpy(out, blended, std::size_t(colourChannels));
    }
    pixels.resize(pixelCount * std::size_t(colourChannels));
}

}  // namespace

PictureFault readPng(ByteView file, WorkingPicture& picture)
{
    int channels = 0;
    if (const PictureFault fault = decodePng(file, picture, channels); fault != PictureFault::None) {
        return fault;
    }
    const int colourChannels = channels >= 3 ? 3 : 1;
    if (channels != colourChannels) {
        compositeOntoWhite(picture.pixels, std::size_t(picture.width) * picture.height, colourChannels);
    }
    picture.depth = colourChannels * 8;
    return PictureFault::None;
}

}  // namespace zaq::detail
