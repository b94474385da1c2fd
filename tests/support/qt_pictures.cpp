/*
 * Turns QImages into the plain sample arrays that the Qt-free helpers take, and from there into
 * JPEGs, or has Qt encode them itself.
 */
#include "tests/support/qt_pictures.h"

#include <stdexcept>
#include <string>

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

Pixels pixelsOf(const QImage& picture, bool grey)
{
    const int components = grey ? 1 : 3;
    Pixels pixels{std::uint32_t(picture.width()), std::uint32_t(picture.height()), components,
                  Bytes(std::size_t(picture.width()) * std::size_t(picture.height()) * std::size_t(components))};
    // Runs on from row to row without padding, as Pixels::at expects: a 3 × 2 colour picture fills
    // 18 bytes, a null one none.
    std::size_t at = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            if (grey) {
                pixels.samples[at++] = std::uint8_t(qGray(pixel));
            } else {
                pixels.samples[at++] = std::uint8_t(qRed(pixel));
                pixels.samples[at++] = std::uint8_t(qGreen(pixel));
                pixels.samples[at++] = std::uint8_t(qBlue(pixel));
            }
        }
    }
    return pixels;
}

Bytes jpegOf(const QImage& picture, bool grey, bool progressive)
{
    // The component count alone makes the JPEG grey, so its grey values come from qGray, not from
    // libjpeg's conversion.
    return makeJpeg(pixelsOf(picture, grey), {.quality = 95, .progressive = progressive});
}

Bytes writtenByQt(const QImage& picture, const char* format)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, format)) {
        throw std::runtime_error(std::string("Qt cannot write ") + format);
    }
    // Refers into the local buffer, so the bytes are copied out before it goes.
    const QByteArray& data = buffer.data();
    return Bytes(data.begin(), data.end());
}

QImage shotOf(QWidget& widget)
{
    // A grabbed pixmap's format can vary by platform; a fixed one keeps shots comparable with
    // solidPicture's images.
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace zaq::test
