#pragma once
// Picture files made on the fly for the canvas tests.
#include <QColor>
#include <QImage>

#include "format/bytes.h"

namespace zaq::test {

// A width × height picture filled with one colour.
QImage solidPicture(int width, int height, QColor colour);

// `picture` as a JPEG made with libjpeg: three components, or one (grey) when `grey` is set.
Bytes jpegOf(const QImage& picture, bool grey, bool progressive = false);

// A grey 16 × 16 progressive JPEG whose scans send each AC coefficient on its own, first with
// `refinements` low bits left out, then one bit per scan: 1 + 63 × (refinements + 1) scans.
Bytes manyScanJpeg(int refinements);

// `picture` written by Qt in the given format ("BMP", "ICO").
Bytes writtenByQt(const QImage& picture, const char* format);

// The width and height in the frame header of a JPEG made by jpegOf, replaced.
Bytes withJpegSize(Bytes jpeg, int width, int height);

// A 3 × 2 GIF: red, lime, blue over black, yellow, white.
Bytes tinyGif();

// What the widget shows, as 32-bit pixels.
QImage shotOf(QWidget& widget);

}  // namespace zaq::test
