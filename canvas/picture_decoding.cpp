#include "canvas/picture_decoding.h"

// JPEG goes straight through libjpeg into 32-bit rows (Qt scales those fastest); BMP, GIF, icons
// and cursors go through Qt's own readers; PCX, which Qt does not read, is decoded here.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include "encoder/libjpeg_errors.h"
#include "encoder/picture_kind.h"

namespace zaq {
namespace {

// ---- JPEG ----------------------------------------------------------------------------------

// Owns the decompression object. The two steps below are the only places libjpeg runs; each
// sets the jump point first and keeps nothing but trivial locals, so the long jump skips no
// destructor. Destroying is safe in any state, including a zeroed, never created object.
struct JpegDecoder {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    JpegProgress progress{};

    JpegDecoder()
    {
        // A damaged frame shows what decoded: a cut-off JPEG is what the recorder stores when a
        // conversion fails half way.
        errors.warnings = JpegWarnings::ShowDamage;
        info.err = silentJpegErrors(errors);
    }
    ~JpegDecoder() { jpeg_destroy_decompress(&info); }
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;
};

// Reads the header and asks for 32-bit rows laid out as QImage::Format_RGB32 (an opaque alpha
// byte; grey pictures come out with red, green and blue equal). Default settings otherwise. False
// for a picture beyond the size and memory limits too.
bool readJpegHeader(JpegDecoder& d, const std::uint8_t* data, std::size_t size)
{
    if (setjmp(d.errors.jump) != 0) {
        return false;
    }
    jpeg_create_decompress(&d.info);
    limitJpegScans(d.info, d.progress);  // creating clears it
    jpeg_mem_src(&d.info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&d.info, TRUE);
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    d.info.out_color_space = JCS_EXT_BGRA;
#else
    d.info.out_color_space = JCS_EXT_ARGB;
#endif
    jpeg_calc_output_dimensions(&d.info);
    return limitJpegMemory(d.info);
}

bool readJpegPixels(JpegDecoder& d, std::uint8_t* pixels, qsizetype bytesPerLine)
{
    if (setjmp(d.errors.jump) != 0) {
        return false;
    }
    jpeg_start_decompress(&d.info);
    while (d.info.output_scanline < d.info.output_height) {
        JSAMPROW row = pixels + qsizetype(d.info.output_scanline) * bytesPerLine;
        if (jpeg_read_scanlines(&d.info, &row, 1) != 1) {
            return false;
        }
    }
    // Every row is in: whatever follows the last scan is not read (destroying cleans up).
    return true;
}

QImage decodeJpeg(ByteView bytes, const std::atomic<bool>* abandon)
{
    JpegDecoder decoder;
    decoder.progress.abandon = abandon;
    if (!readJpegHeader(decoder, bytes.data(), bytes.size())) {
        return {};
    }
    const qint64 width = decoder.info.output_width;
    const qint64 height = decoder.info.output_height;
    if (!pictureSizeAllowed(width, height) || decoder.info.output_components != 4) {
        return {};
    }
    QImage image(int(width), int(height), QImage::Format_RGB32);
    if (image.isNull() || !readJpegPixels(decoder, image.bits(), image.bytesPerLine())) {
        return {};
    }
    return image;
}

// ---- Qt's readers --------------------------------------------------------------------------

QImage to32Bit(const QImage& image)
{
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                         : QImage::Format_RGB32);
}

// Qt's reader takes an uncompressed BMP whose pixel rows end early and leaves the missing rows
// uninitialised; such a file is cut short and does not decode. Run-length coded ones Qt checks.
bool bmpRowsComplete(ByteView bytes)
{
    if (bytes.size() < 26) {
        return false;
    }
    const qint64 dataOffset = littleEndian32(bytes.data() + 10);
    const std::uint32_t headerSize = littleEndian32(bytes.data() + 14);
    qint64 width = 0;
    qint64 height = 0;
    qint64 bitsPerPixel = 0;
    std::uint32_t compression = 0;
    if (headerSize == 12) {  // the old OS/2 header: 16-bit sizes, never compressed
        width = littleEndian16(bytes.data() + 18);
        height = littleEndian16(bytes.data() + 20);
        bitsPerPixel = littleEndian16(bytes.data() + 24);
    } else {
        if (bytes.size() < 34) {
            return false;
        }
        width = std::int32_t(littleEndian32(bytes.data() + 18));
        height = std::abs(qint64(std::int32_t(littleEndian32(bytes.data() + 22))));  // negative: top-down
        bitsPerPixel = littleEndian16(bytes.data() + 28);
        compression = littleEndian32(bytes.data() + 30);
    }
    constexpr std::uint32_t uncompressed = 0, bitFields = 3, alphaBitFields = 6;
    if (compression != uncompressed && compression != bitFields && compression != alphaBitFields) {
        return true;
    }
    // Sizes beyond the limits are refused anyway, and within them the arithmetic cannot overflow.
    if (!pictureSizeAllowed(width, height)) {
        return false;
    }
    const qint64 rowBytes = (width * bitsPerPixel + 31) / 32 * 4;
    return dataOffset + rowBytes * height <= qint64(bytes.size());
}

QImage decodeWithQt(ByteView bytes, const char* format)
{
    QBuffer buffer;
    buffer.setData(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                           qsizetype(bytes.size())));
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    // Also the readers' own limit, in whole megabytes (rounded up: the largest picture is not a
    // whole number of them), for sizes that only show while reading.
    reader.setAllocationLimit(int((maxPicturePixels * 4 + (1 << 20) - 1) >> 20));
    const QSize stated = reader.size();
    if (stated.isValid() && !pictureSizeAllowed(stated.width(), stated.height())) {
        return {};
    }
    QImage image;
    if (!reader.read(&image) || !pictureSizeAllowed(image.width(), image.height())) {
        return {};
    }
    return to32Bit(image);
}

// ---- PCX -----------------------------------------------------------------------------------
// A 128-byte header, then run-length coded scan lines: a byte with its two top bits set repeats
// the next byte (its low six bits) times, any other byte stands for itself. Runs may cross line
// ends. Read here: 256 colours (one 8-bit plane, palette in the last 769 bytes), true colour
// (three 8-bit planes) and black and white (one 1-bit plane).

constexpr std::size_t pcxHeaderSize = 128;
constexpr std::size_t pcxPaletteSize = 1 + 256 * 3;  // marker 0x0C, then red, green, blue

class PcxRuns {
public:
    PcxRuns(ByteView data) : data_(data) {}

    // Fills `out` with the next decoded bytes; false when the data ends first.
    bool read(std::uint8_t* out, std::size_t count)
    {
        while (count > 0) {
            if (runLeft_ == 0 && !nextRun()) {
                return false;
            }
            const std::size_t n = std::min<std::size_t>(count, runLeft_);
            std::fill_n(out, n, runValue_);
            out += n;
            count -= n;
            runLeft_ -= n;
        }
        return true;
    }

private:
    bool nextRun()
    {
        while (runLeft_ == 0) {
            if (at_ >= data_.size()) {
                return false;
            }
            const std::uint8_t code = data_[at_++];
            if ((code & 0xC0) != 0xC0) {
                runLeft_ = 1;
                runValue_ = code;
                continue;
            }
            if (at_ >= data_.size()) {
                return false;
            }
            runLeft_ = code & 0x3F;  // may be 0: an empty run
            runValue_ = data_[at_++];
        }
        return true;
    }

    ByteView data_;
    std::size_t at_ = 0;
    std::size_t runLeft_ = 0;
    std::uint8_t runValue_ = 0;
};

QImage decodePcx(ByteView bytes)
{
    if (bytes.size() < pcxHeaderSize) {
        return {};
    }
    const auto word = [&](std::size_t at) { return int(littleEndian16(bytes.data() + at)); };
    const int bitsPerPixel = bytes[3];
    const int planes = bytes[65];
    const qint64 width = qint64(word(8)) - word(4) + 1;
    const qint64 height = qint64(word(10)) - word(6) + 1;
    const std::size_t bytesPerLine = std::size_t(word(66));
    const bool paletted = bitsPerPixel == 8 && planes == 1;
    const bool trueColour = bitsPerPixel == 8 && planes == 3;
    const bool blackWhite = bitsPerPixel == 1 && planes == 1;
    if (!(paletted || trueColour || blackWhite) || !pictureSizeAllowed(width, height) ||
        qint64(bytesPerLine) * 8 < width * bitsPerPixel) {
        return {};
    }
    std::size_t dataEnd = bytes.size();
    if (paletted) {
        if (bytes.size() < pcxHeaderSize + pcxPaletteSize || bytes[bytes.size() - pcxPaletteSize] != 0x0C) {
            return {};
        }
        dataEnd -= pcxPaletteSize;
    }
    // A run holds at most 63 bytes: data too short for the picture fails before the allocation.
    const ByteView data = bytes.subspan(pcxHeaderSize, dataEnd - pcxHeaderSize);
    if (qint64(bytesPerLine) * planes * height > qint64(data.size()) * 63) {
        return {};
    }
    QImage image(int(width), int(height), QImage::Format_RGB32);
    if (image.isNull()) {
        return {};
    }
    const std::uint8_t* palette = bytes.data() + dataEnd + 1;
    Bytes line(bytesPerLine * std::size_t(planes));
    PcxRuns runs(data);
    for (int y = 0; y < image.height(); ++y) {
        if (!runs.read(line.data(), line.size())) {
            return {};
        }
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (paletted) {
                const std::uint8_t* c = palette + 3 * line[std::size_t(x)];
                out[x] = qRgb(c[0], c[1], c[2]);
            } else if (trueColour) {
                out[x] = qRgb(line[std::size_t(x)], line[bytesPerLine + std::size_t(x)],
                              line[2 * bytesPerLine + std::size_t(x)]);
            } else {
                const bool white = (line[std::size_t(x) >> 3] >> (7 - (x & 7))) & 1;
                out[x] = white ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
            }
        }
    }
    return image;
}

}  // namespace

QImage decodePicture(ByteView bytes, const std::atomic<bool>* abandon)
{
    switch (recognisePicture(bytes)) {
    case PictureKind::Jpeg: return decodeJpeg(bytes, abandon);
    case PictureKind::Bmp: return bmpRowsComplete(bytes) ? decodeWithQt(bytes, "BMP") : QImage();
    case PictureKind::Gif: return decodeWithQt(bytes, "GIF");
    case PictureKind::Icon: return decodeWithQt(bytes, "ICO");
    case PictureKind::Cursor: return decodeWithQt(bytes, "CUR");
    case PictureKind::Pcx: return decodePcx(bytes);
    case PictureKind::Unknown: break;
    }
    return {};
}

}  // namespace zaq
