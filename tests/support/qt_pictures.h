#pragma once
// Pictures as QImage for the widget tests: made, written by Qt, made into JPEGs, and what a
// widget shows.
#include <QColor>
#include <QImage>

#include "format/bytes.h"
#include "tests/support/pictures.h"

class QWidget;

namespace zaq::test {

// A width × height picture filled with one colour.
QImage solidPicture(int width, int height, QColor colour);

// The picture's pixels: red, green, blue, or grey by Qt's weights (qGray) when `grey` is set.
Pixels pixelsOf(const QImage& picture, bool grey = false);

// `picture` as a JPEG made with libjpeg at quality 95: three components, or one (grey) when
// `grey` is set.
Bytes jpegOf(const QImage& picture, bool grey, bool progressive = false);

// `picture` written by Qt in the given format ("BMP", "ICO").
Bytes writtenByQt(const QImage& picture, const char* format);

// What the widget shows, as 32-bit pixels.
QImage shotOf(QWidget& widget);

}  // namespace zaq::test
