// The JPEG reader: libjpeg decodes from memory into a depth 24 (RGB) or depth 8 (grey) picture.
#include <cstring>

#include "encoder/libjpeg_errors.h"
#include "encoder/picture_readers.h"

namespace zaq::detail {
namespace {

// A complete JPEG spends at least one bit on every 8×8 block of its fullest component: a header
// claiming more pixels than 512 per byte of file cannot be backed by data, so nothing is allocated.
constexpr std::uint64_t maxPixelsPerFileByte = 512;

// What stopped the decoder: its scan limits, the data's end, or damage.
PictureFault faultOf(const jpeg_decompress_struct& decoder, const JpegErrors& errors,
                     const JpegProgress& progress)
{
    if (decoder.input_scan_number > maxJpegScans || progress.scanBlocks > maxJpegScanBlocks) {
        return PictureFault::TooManyScans;
    }
    switch (errors.manager.msg_code) {
    case JWRN_JPEG_EOF: return PictureFault::CutOff;
    case JERR_OUT_OF_MEMORY: return PictureFault::NoMemory;
    case JERR_BAD_J_COLORSPACE:
    case JERR_CONVERSION_NOTIMPL: return PictureFault::Unsupported;
    default: return PictureFault::Damaged;
    }
}

}  // namespace

// Keeps only trivial locals: a libjpeg error long-jumps back into it.
PictureFault readJpeg(ByteView file, WorkingPicture& picture)
{
    jpeg_decompress_struct decoder;
    std::memset(&decoder, 0, sizeof decoder);
    JpegProgress progress{};
    JpegErrors errors;
    // The player decoder's scan limits; a cut-short picture is refused too.
    errors.warnings = JpegWarnings::FailWhenCutShort;
    decoder.err = silentJpegErrors(errors);
    if (setjmp(errors.jump)) {
        const PictureFault fault = faultOf(decoder, errors, progress);
        jpeg_destroy_decompress(&decoder);
        return fault;
    }
    jpeg_create_decompress(&decoder);
    limitJpegScans(decoder, progress);
    jpeg_mem_src(&decoder, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&decoder, TRUE);
    const std::uint64_t claimedPixels = std::uint64_t(decoder.image_width) * decoder.image_height;
    if (!limitJpegMemory(decoder)) {
        jpeg_destroy_decompress(&decoder);
        return PictureFault::TooLarge;
    }
    // More pixels than its data could hold: cut off, or a header that lies.
    if (claimedPixels > maxPixelsPerFileByte * file.size()) {
        jpeg_destroy_decompress(&decoder);
        return PictureFault::CutOff;
    }
    jpeg_start_decompress(&decoder);
    const int components = decoder.output_components;
    PictureFault fault = components == 1 || components == 3 ? PictureFault::None : PictureFault::Unsupported;
    if (fault == PictureFault::None) {
        fault = allocatePicture(picture, decoder.output_width, decoder.output_height, components);
    }
    if (fault != PictureFault::None) {
        jpeg_destroy_decompress(&decoder);
        return fault;
    }
    picture.depth = components * 8;
    const std::size_t stride = std::size_t(picture.width) * std::size_t(components);
    while (decoder.output_scanline < decoder.output_height) {
        JSAMPROW row = picture.pixels.data() + std::size_t(decoder.output_scanline) * stride;
        if (jpeg_read_scanlines(&decoder, &row, 1) != 1) {
            jpeg_destroy_decompress(&decoder);
            return PictureFault::CutOff;
        }
    }
    // The rest of the file (the end marker included) is not needed.
    jpeg_destroy_decompress(&decoder);
    return PictureFault::None;
}

}  // namespace zaq::detail
