// The JPEG is encoded into memory and the target written once at the end: a failure to read or
// encode leaves the target as it was, and the capture's temporary file is rewritten in place
// rather than cut and refilled (see rewriteFileBytes). A BMP, every frame's source, is read a block of rows at a time
// as the encoder takes them, straight from its stored BGR rows; other pictures are read whole and
// decoded first.
#include "encoder/frame_image_encoding.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "encoder/libjpeg_errors.h"
#include "format/file_bytes.h"
#include "format/platform_files.h"
#include "encoder/picture_reading.h"

namespace zaq {
namespace {

// No picture within the limits of picture_kind.h needs a bigger file.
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

// Grey from colour with weights adding up to 1024, truncated, so that white stays 255. Pixels are
// Size bytes apart.
template <int Red, int Green, int Blue, int Size>
void toGreyFrom(const std::uint8_t* in, std::uint8_t* out, std::uint32_t first, std::uint32_t width) noexcept
{
    for (std::uint32_t x = first; x < width; ++x) {
        const std::uint8_t* pixel = in + std::size_t(x) * Size;
        out[x] = std::uint8_t((306u * pixel[Red] + 601u * pixel[Green] + 117u * pixel[Blue]) >> 10);
    }
}

#if defined(__SSE2__)
// The same sums four times faster: each pixel's three bytes (and one spare) widened to 16 bits,
// multiplied and added in pairs (pmaddwd), the two pair sums of each pixel added.
template <int Size>
__m128i greySums4(const std::uint8_t* pixels, __m128i weights) noexcept
{
    std::int32_t words[4];
    for (int i = 0; i < 4; ++i) {
        std::memcpy(&words[i], pixels + Size * i, 4);
    }
    const __m128i bytes = _mm_setr_epi32(words[0], words[1], words[2], words[3]);
    const __m128i zero = _mm_setzero_si128();
    const __m128 low = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), weights));
    const __m128 high = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), weights));
    const __m128i firstPairs = _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i secondPairs = _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_srli_epi32(_mm_add_epi32(firstPairs, secondPairs), 10);
}
#endif

template <int Red, int Green, int Blue, int Size>
void toGrey(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width) noexcept
{
    std::uint32_t x = 0;
#if defined(__SSE2__)
    std::int16_t w[3];
    w[Red] = 306;
    w[Green] = 601;
    w[Blue] = 117;
    const __m128i weights = _mm_setr_epi16(w[0], w[1], w[2], 0, w[0], w[1], w[2], 0);
    // Eight pixels at a time; each read of a 3-byte pixel takes a spare byte after it, so the last
    // pixel of the row is left to the plain loop.
    for (; x + 8 + (Size == 3 ? 1 : 0) <= width; x += 8) {
        const std::uint8_t* pixels = in + std::size_t(x) * Size;
        const __m128i sums =
            _mm_packs_epi32(greySums4<Size>(pixels, weights), greySums4<Size>(pixels + 4 * Size, weights));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(sums, sums));
    }
#endif
    toGreyFrom<Red, Green, Blue, Size>(in, out, x, width);
}

// Picture row y as the encoder takes it: the row itself when it has the encoder's depth,
// otherwise converted into `scratch`. Nullptr when the row cannot be read.
const std::uint8_t* encoderRow(PictureRows& rows, std::uint32_t y, bool grey, std::uint8_t* scratch) noexcept
{
    const std::uint8_t* row = rows.row(y);
    if (row == nullptr) {
        return nullptr;
    }
    if (grey && rows.order == PixelOrder::Rgb) {
        toGrey<0, 1, 2, 3>(row, scratch, rows.width);
        return scratch;
    }
    if (grey && rows.order == PixelOrder::Bgr) {
        toGrey<2, 1, 0, 3>(row, scratch, rows.width);
        return scratch;
    }
    if (grey && rows.order == PixelOrder::Bgrx) {
        toGrey<2, 1, 0, 4>(row, scratch, rows.width);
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

enum class Encoding { Done, RowUnreadable, Failed };

// Keeps only trivial locals: a libjpeg error long-jumps back into it.
Encoding compressRows(PictureRows& rows, const JpegSettings& settings, std::uint8_t* scratch,
                      GrowingDestination& destination)
{
    jpeg_compress_struct encoder;
    std::memset(&encoder, 0, sizeof encoder);
    JpegErrors errors;
    encoder.err = silentJpegErrors(errors);
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&encoder);
        return Encoding::Failed;
    }
    jpeg_create_compress(&encoder);
    encoder.dest = &destination.manager;
    encoder.image_width = rows.width;
    encoder.image_height = rows.height;
    if (settings.grey) {
        encoder.input_components = 1;
        encoder.in_color_space = JCS_GRAYSCALE;
    } else {
        // Rows of a BMP or a screen grab go in as they are stored: no copy, and the same output as
        // RGB rows.
        switch (rows.order) {
        case PixelOrder::Bgr:
            encoder.input_components = 3;
            encoder.in_color_space = JCS_EXT_BGR;
            break;
        case PixelOrder::Bgrx:
            encoder.input_components = 4;
            encoder.in_color_space = JCS_EXT_BGRX;
            break;
        case PixelOrder::Grey:
        case PixelOrder::Rgb:
            encoder.input_components = 3;
            encoder.in_color_space = JCS_RGB;
            break;
        }
    }
    jpeg_set_defaults(&encoder);
    encoder.optimize_coding = settings.optimizeCoding ? TRUE : FALSE;
    encoder.smoothing_factor = settings.smoothing;
    jpeg_set_quality(&encoder, settings.quality, TRUE);
    jpeg_start_compress(&encoder, TRUE);
    while (encoder.next_scanline < encoder.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(encoderRow(rows, encoder.next_scanline, settings.grey, scratch));
        if (row == nullptr) {
            jpeg_destroy_compress(&encoder);
            return Encoding::RowUnreadable;
        }
        jpeg_write_scanlines(&encoder, &row, 1);
    }
    jpeg_finish_compress(&encoder);
    jpeg_destroy_compress(&encoder);
    return Encoding::Done;
}

// The JPEG of `rows` into `jpeg`.
Encoding encodeJpeg(PictureRows& rows, const JpegSettings& settings, Bytes& jpeg)
{
    const bool convert = settings.grey ? rows.order != PixelOrder::Grey : rows.order == PixelOrder::Grey;
    Bytes scratch;
    if (convert && !resizeBytes(scratch, std::size_t(rows.width) * (settings.grey ? 1 : 3))) {
        return Encoding::Failed;
    }
    GrowingDestination destination{};
    destination.manager.init_destination = startDestination;
    destination.manager.empty_output_buffer = growDestination;
    destination.manager.term_destination = finishDestination;
    destination.bytes = &jpeg;
    // About the size of a screen's JPEG at quality 75, so that it rarely grows.
    destination.initialSize =
        std::max<std::size_t>(64 * 1024,
                              std::size_t(rows.width) * rows.height * (settings.grey ? 1 : 3) / 10);
    return compressRows(rows, settings, scratch.data(), destination);
}

// Rows in memory, as a screen grab holds them.
class BgrxRows final : public PictureRows {
public:
    explicit BgrxRows(const BgrxPixels& pixels) : pixels_(pixels)
    {
        width = pixels.width;
        height = pixels.height;
        order = PixelOrder::Bgrx;
    }
    const std::uint8_t* row(std::uint32_t y) override { return pixels_.data + y * pixels_.stride; }

private:
    BgrxPixels pixels_;
};

bool validSettings(int quality, int smoothing)
{
    return quality >= 1 && quality <= 100 && smoothing >= 0 && smoothing <= 100;
}

// The result code of an encoding, and why it failed.
int resultOf(Encoding encoding, const PictureRows& rows, std::string& why)
{
    switch (encoding) {
    case Encoding::Done: return 1;
    case Encoding::RowUnreadable:
        why = pictureFaultText(PictureFault::CutOff);  // the file shrank since its header was read
        return -3;
    case Encoding::Failed: break;
    }
    why = rows.width > JPEG_MAX_DIMENSION || rows.height > JPEG_MAX_DIMENSION
              ? "too large for a JPEG: " + std::to_string(rows.width) + "×" + std::to_string(rows.height) +
                    " pixels, where a JPEG's sides are at most " + std::to_string(JPEG_MAX_DIMENSION)
              : "not enough memory to make the JPEG";
    return -4;
}

std::string cannotRead(int error)
{
    return "cannot read: " + std::string(std::strerror(error));
}

// Reads the source and encodes it into `jpeg`; the result code, 1 when the JPEG is ready, else
// with `why` it failed.
int readAndEncode(const std::string& source, const JpegSettings& settings, Bytes& jpeg, std::string& why)
{
    // Non-blocking, so that a named pipe given as source cannot hang the open.
    const FileDescriptor file(platform::openFile(source, platform::kRead | platform::kNonBlocking));
    if (!file.valid()) {
        if (errno == ENOENT || errno == ENOTDIR) {
            why = "no such file";
            return -1;
        }
        why = cannotRead(errno);
        return -3;
    }
    platform::FileInfo status;
    if (!platform::fileInfo(file.get(), status)) {
        why = cannotRead(errno);
        return -3;
    }
    if (!status.regular) {
        why = "cannot read: " +
              (status.directory ? std::make_error_code(std::errc::is_a_directory) : notRegularFile()).message();
        return -3;
    }
    if (status.size > maxSourceBytes) {
        why = "too large: a file of more than " + std::to_string(maxSourceBytes >> 30) + " GiB";
        return -3;
    }
    std::array<std::uint8_t, 64> start{};
    const std::int64_t startLength = platform::readAt(file.get(), start.data(), start.size(), 0);
    if (startLength < 0) {
        why = cannotRead(errno);
        return -3;
    }
    if (startLength == 0) {
        why = "not a picture: the file is empty";
        return -3;
    }
    PictureFault fault = PictureFault::NotAPicture;
    if (startLength >= 2 && start[0] == 'B' && (start[1] == 'M' || start[1] == 'A')) {
        const std::optional<BmpLayout> layout = readBmpHeader(
            ByteView(start.data(), std::size_t(startLength)), status.size, &fault);
        if (!layout) {
            why = pictureFaultText(fault);
            return -3;
        }
        BmpFileRows rows(file.get(), *layout);
        return resultOf(encodeJpeg(rows, settings, jpeg), rows, why);
    }
    WorkingPicture picture;
    if (!readWorkingPicture(readFileBytes(source), picture, &fault)) {
        why = pictureFaultText(fault);
        return -3;
    }
    return resultOf(encodeJpeg(picture, settings, jpeg), picture, why);
}

}  // namespace

int encodeToJpeg(const std::string& source, int grey, int quality, bool optimizeCoding, int smoothing,
                 Bytes& jpeg, std::string* why)
{
    std::string reason;
    int result = -7;
    if (source.empty()) {
        reason = "empty file name";
    } else if (!validSettings(quality, smoothing)) {
        reason = "quality or smoothing out of range";
    } else {
        result = readAndEncode(source, JpegSettings{grey == 1, quality, optimizeCoding, smoothing}, jpeg, reason);
    }
    if (why != nullptr) {
        *why = std::move(reason);
    }
    return result;
}

int convertToJpeg(const std::string& source, const std::string& target, int grey, int quality,
                  bool optimizeCoding, int smoothing, std::string* why)
{
    if (target.empty()) {
        if (why != nullptr) {
            *why = "empty file name for the JPEG";
        }
        return -7;
    }
    Bytes jpeg;
    const int result = encodeToJpeg(source, grey, quality, optimizeCoding, smoothing, jpeg, why);
    if (result != 1) {
        return result;
    }
    errno = 0;
    if (!rewriteFileBytes(target, jpeg)) {
        if (why != nullptr) {
            *why = "cannot write the JPEG to " + target + (errno != 0 ? ": " + std::string(std::strerror(errno)) : "");
        }
        return -4;
    }
    return 1;
}

Bytes encodeFrameImage(const BgrxPixels& pixels, int grey, int quality, bool optimizeCoding, int smoothing)
{
    if (pixels.data == nullptr || pixels.width == 0 || pixels.height == 0
        || pixels.stride < std::size_t(pixels.width) * 4 || !validSettings(quality, smoothing)) {
        return {};
    }
    BgrxRows rows(pixels);
    Bytes jpeg;
    if (encodeJpeg(rows, {grey == 1, quality, optimizeCoding, smoothing}, jpeg) != Encoding::Done) {
        return {};
    }
    return jpeg;
}

}  // namespace zaq
