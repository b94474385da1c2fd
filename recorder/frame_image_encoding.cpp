// The picture is read whole into memory, encoded into memory, and the target written once at the
// end: a failure leaves the target as it was, and the capture's temporary file is rewritten in
// place rather than cut and refilled (see rewriteFileBytes).
#include "recorder/frame_image_encoding.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "format/file_bytes.h"
#include "recorder/libjpeg_errors.h"
#include "recorder/picture_reading.h"

namespace zaq {
namespace {

using detail::JpegErrors;

// No picture within maxReadPixels needs a bigger file.
constexpr std::uint64_t maxSourceBytes = std::uint64_t(1) << 30;

struct JpegSettings {
    bool grey;
    int quality;
    bool optimizeCoding;
    int smoothing;
};

bool resizeBytes(Bytes& bytes, std::size_t size) noexcept
{
    try {
        bytes.resize(size);
        return true;
    } catch (...) {
        return false;
    }
}

// A libjpeg destination that grows a byte string owned by the caller, so that a long jump out of
// libjpeg leaves nothing behind.
struct GrowingDestination {
    jpeg_destination_mgr manager;  // first member: libjpeg hands back a pointer to it
    Bytes* bytes;
    std::size_t initialSize;
};

GrowingDestination& destinationOf(j_compress_ptr encoder)
{
    return *reinterpret_cast<GrowingDestination*>(encoder->dest);
}

void startDestination(j_compress_ptr encoder)
{
    GrowingDestination& destination = destinationOf(encoder);
    if (!resizeBytes(*destination.bytes, destination.initialSize)) {
        ERREXIT1(encoder, JERR_OUT_OF_MEMORY, 0);
    }
    destination.manager.next_output_byte = destination.bytes->data();
    destination.manager.free_in_buffer = destination.bytes->size();
}

// Called when the buffer is full.
boolean growDestination(j_compress_ptr encoder)
{
    GrowingDestination& destination = destinationOf(encoder);
    const std::size_t used = destination.bytes->size();
    if (!resizeBytes(*destination.bytes, used * 2)) {
        ERREXIT1(encoder, JERR_OUT_OF_MEMORY, 1);
    }
    destination.manager.next_output_byte = destination.bytes->data() + used;
    destination.manager.free_in_buffer = destination.bytes->size() - used;
    return TRUE;
}

void finishDestination(j_compress_ptr encoder)
{
    GrowingDestination& destination = destinationOf(encoder);
    destination.bytes->resize(destination.bytes->size() - destination.manager.free_in_buffer);
}

// Grey from colour with weights adding up to 1024, truncated, so that white stays 255.
template <int Red, int Green, int Blue>
void toGrey(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width) noexcept
{
    for (std::uint32_t x = 0; x < width; ++x, in += 3) {
        out[x] = std::uint8_t((306 * in[Red] + 601 * in[Green] + 117 * in[Blue]) >> 10);
    }
}

// Picture row y as the encoder takes it: the stored row itself when it has the encoder's depth,
// otherwise converted into `scratch`.
const std::uint8_t* encoderRow(const PictureRows& rows, std::uint32_t y, bool grey, std::uint8_t* scratch) noexcept
{
    const std::uint8_t* row = rows.row(y);
    if (grey && rows.order == PixelOrder::Rgb) {
        toGrey<0, 1, 2>(row, scratch, rows.width);
        return scratch;
    }
    if (grey && rows.order == PixelOrder::Bgr) {
        toGrey<2, 1, 0>(row, scratch, rows.width);
        return scratch;
    }
    if (!grey && rows.order == PixelOrder::Grey) {
        for (std::uint32_t x = 0; x < rows.width; ++x) {
            std::memset(scratch + std::size_t(x) * 3, row[x], 3);
        }
        return scratch;
    }
    return row;
}

// Keeps only trivial locals: a libjpeg error long-jumps back into it.
bool compressRows(const PictureRows& rows, const JpegSettings& settings, std::uint8_t* scratch,
                  GrowingDestination& destination)
{
    jpeg_compress_struct encoder;
    std::memset(&encoder, 0, sizeof encoder);
    JpegErrors errors;
    encoder.err = detail::silentJpegErrors(errors);
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&encoder);
        return false;
    }
    jpeg_create_compress(&encoder);
    encoder.dest = &destination.manager;
    encoder.image_width = rows.width;
    encoder.image_height = rows.height;
    if (settings.grey) {
        encoder.input_components = 1;
        encoder.in_color_space = JCS_GRAYSCALE;
    } else {
        encoder.input_components = 3;
        // Rows of a BMP go in as they are stored: no copy, and the same output as RGB rows.
        encoder.in_color_space = rows.order == PixelOrder::Bgr ? JCS_EXT_BGR : JCS_RGB;
    }
    jpeg_set_defaults(&encoder);
    encoder.optimize_coding = settings.optimizeCoding ? TRUE : FALSE;
    encoder.smoothing_factor = settings.smoothing;
    jpeg_set_quality(&encoder, settings.quality, TRUE);
    jpeg_start_compress(&encoder, TRUE);
    while (encoder.next_scanline < encoder.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(encoderRow(rows, encoder.next_scanline, settings.grey, scratch));
        jpeg_write_scanlines(&encoder, &row, 1);
    }
    jpeg_finish_compress(&encoder);
    jpeg_destroy_compress(&encoder);
    return true;
}

// The JPEG of `rows` into `jpeg`; false when libjpeg fails or memory runs out.
bool encodeJpeg(const PictureRows& rows, const JpegSettings& settings, Bytes& jpeg)
{
    const bool convert = settings.grey ? rows.order != PixelOrder::Grey : rows.order == PixelOrder::Grey;
    Bytes scratch;
    if (convert && !resizeBytes(scratch, std::size_t(rows.width) * (settings.grey ? 1 : 3))) {
        return false;
    }
    GrowingDestination destination{};
    destination.manager.init_destination = startDestination;
    destination.manager.empty_output_buffer = growDestination;
    destination.manager.term_destination = finishDestination;
    destination.bytes = &jpeg;
    // About the size of a screen's JPEG at quality 75, so that it rarely grows.
    destination.initialSize =
        std::max<std::size_t>(64 * 1024, std::size_t(rows.width) * rows.height * (settings.grey ? 1 : 3) / 10);
    return compressRows(rows, settings, scratch.data(), destination);
}

}  // namespace

int convertToJpeg(const std::string& source, const std::string& target, int grey, int quality,
                  bool optimizeCoding, int smoothing)
{
    if (source.empty() || target.empty() || quality < 1 || quality > 100 || smoothing < 0 || smoothing > 100) {
        return -7;
    }
    struct stat status {};
    if (::stat(source.c_str(), &status) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? -1 : -3;
    }
    if (!S_ISREG(status.st_mode) || std::uint64_t(status.st_size) > maxSourceBytes) {
        return -3;
    }
    const Bytes file = readFileBytes(source);
    WorkingPicture picture;
    const std::optional<PictureRows> rows = readPicture(file, picture);
    if (!rows) {
        return -3;
    }
    Bytes jpeg;
    if (!encodeJpeg(*rows, JpegSettings{grey == 1, quality, optimizeCoding, smoothing}, jpeg)) {
        return -4;
    }
    return rewriteFileBytes(target, jpeg) ? 1 : -4;
}

}  // namespace zaq
