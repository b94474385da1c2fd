/*
 * Builds encoded pictures in memory for the tests: JPEGs through libjpeg, other formats through
 * Qt, and a GIF from fixed bytes. The two JPEG writers follow libjpeg's order of calls: error
 * manager, create, destination, settings, start, rows, finish, and only then copy the buffer out
 * and free it. A JPEG can be patched afterwards to state another size. Qt failing to write a
 * format and a JPEG without a frame header both throw.
 */
#include "tests/canvas/test_pictures.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

#include <QBuffer>
#include <QPixmap>
#include <QWidget>

namespace zaq::test {

QImage solidPicture(int width, int height, QColor colour)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(colour);
    return picture;
}

Bytes jpegOf(const QImage& picture, bool grey, bool progressive)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // Must be set before jpeg_create_compress, which already reports through it. The standard
    // handler ends the process on an error, so there is no failure to check below.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // A null buffer of size 0 makes libjpeg allocate the memory itself and enlarge it as needed;
    // the caller has to free it.
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(picture.width());
    info.image_height = JDIMENSION(picture.height());
    info.input_components = grey ? 1 : 3;
    info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // Derives its defaults from in_color_space, so it comes after that field and before the
    // quality and progression calls, which change what it set.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    if (progressive) {
        jpeg_simple_progression(&info);
    }
    jpeg_start_compress(&info, TRUE);
    Bytes row(std::size_t(picture.width()) * std::size_t(info.input_components));
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            if (grey) {
                row[std::size_t(x)] = std::uint8_t(qGray(pixel));
            } else {
                row[std::size_t(3 * x)] = std::uint8_t(qRed(pixel));
                row[std::size_t(3 * x + 1)] = std::uint8_t(qGreen(pixel));
                row[std::size_t(3 * x + 2)] = std::uint8_t(qBlue(pixel));
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    // The pointer and size are final only after jpeg_finish_compress. Destroying the compressor
    // does not release this buffer, hence the separate free.
    Bytes result(out, out + size);
    jpeg_destroy_compress(&info);
    std::free(out);
    return result;
}

Bytes manyScanJpeg(int refinements)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = 16;
    info.image_height = 16;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    std::vector<jpeg_scan_info> scans;
    // The fields are component count, component, first and last coefficient, then previous and new
    // bit position. A scan that covers less than coefficients 0 to 63 makes the file progressive.
    scans.push_back({1, {0}, 0, 0, 0, 0});
    for (int k = 1; k < 64; ++k) {
        scans.push_back({1, {0}, k, k, 0, refinements});
        // Each pass adds one lower bit: with 2 refinements a coefficient is sent as (0, 2), (2, 1)
        // and (1, 0). In all there are 1 + 63 × (1 + refinements) scans, so 0 gives 64 and 8 gives
        // 568.
        for (int bit = refinements; bit > 0; --bit) {
            scans.push_back({1, {0}, k, k, bit, bit - 1});
        }
    }
    // libjpeg keeps this pointer, so the vector must not change or go away before compression has
    // finished.
    info.scan_info = scans.data();
    info.num_scans = int(scans.size());
    jpeg_start_compress(&info, TRUE);
    std::uint8_t row[16];
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Runs from 0 to 15 × 16 + 15 = 255, so each byte value appears exactly once.
            row[x] = std::uint8_t(x * 16 + y);
        }
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    Bytes result(out, out + size);
    jpeg_destroy_compress(&info);
    std::free(out);
    return result;
}

Bytes writtenByQt(const QImage& picture, const char* format)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, format)) {
        throw std::runtime_error(std::string("Qt cannot write ") + format);
    }
    const QByteArray& data = buffer.data();
    return Bytes(data.begin(), data.end());
}

Bytes withJpegSize(Bytes jpeg, int width, int height)
{
    // The bound keeps i + 8, the last byte written, inside the file. Only the header changes: the
    // coded data still belongs to the old size. Both fields are big-endian, so 7680 is stored as
    // 1E 00.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        // Start of frame, baseline (C0) or progressive (C2): length, precision, height, width.
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = std::uint8_t(height >> 8);
            jpeg[i + 6] = std::uint8_t(height);
            jpeg[i + 7] = std::uint8_t(width >> 8);
            jpeg[i + 8] = std::uint8_t(width);
            return jpeg;
        }
    }
    throw std::runtime_error("no frame header");
}

Bytes tinyGif()
{
    return {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x03, 0x00, 0x02, 0x00, 0xf2, 0x05, 0x00, 0x00, 0x00,
            0x00, 0xff, 0x00, 0x00, 0x00, 0xff, 0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff,
            0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x2c, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x02, 0x00, 0x00, 0x03, 0x04, 0x18, 0x42, 0x30,
            0x95, 0x00, 0x3b};
}

QImage shotOf(QWidget& widget)
{
    // A fixed format makes shots comparable, since QImage equality also compares formats.
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace zaq::test
