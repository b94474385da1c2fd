/*
 * Paints a picture from stored file bytes, doing the costly work as late as it can. The setters
 * store state and ask for a repaint; paintEvent then decodes what is pending, works out the target
 * rectangle for the mode, and draws the picture and the background around it. FitCentred also
 * keeps its scaled copy, so repaints at an unchanged size skip the scaling. setDecodedPicture
 * enters further along this path, with the decoding already done.
 */
#include "canvas/picture_canvas.h"

#include <algorithm>

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>

#include "canvas/picture_decoding.h"

namespace zaq {

QRect fitCentred(int areaWidth, int areaHeight, int pictureWidth, int pictureHeight)
{
    if (areaWidth <= 0 || areaHeight <= 0 || pictureWidth <= 0 || pictureHeight <= 0) {
        return {};
    }
    int x = 0;
    int y = 0;
    int width = areaWidth;
    int height = areaHeight;
    if (pictureWidth <= areaWidth) {
        x += (areaWidth - pictureWidth) / 2;
        width = pictureWidth;
    }
    if (pictureHeight <= areaHeight) {
        y += (areaHeight - pictureHeight) / 2;
        height = pictureHeight;
    }
    if (pictureWidth <= areaWidth && pictureHeight <= areaHeight) {
        return {x, y, pictureWidth, pictureHeight};
    }
    // At least one side is too long here. A 200×50 picture in a 100×100 area has y = 25 and height
    // = 50 by now; the scale is min(0.5, 1) = 0.5, the drawn size 100×25, and y grows by 25 / 2 =
    // 12 to 37.
    const double scale = std::min(double(width) / pictureWidth, double(height) / pictureHeight);
    const int drawnWidth = int(pictureWidth * scale);
    const int drawnHeight = int(pictureHeight * scale);
    x += (width - drawnWidth) / 2;
    y += (height - drawnHeight) / 2;
    return {x, y, drawnWidth, drawnHeight};
}

PictureCanvas::PictureCanvas(QWidget* parent) : QWidget(parent)
{
    // Every paint covers the whole region itself: Qt must not erase it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
}

void PictureCanvas::setPicture(ByteView bytes)
{
    bytes_.assign(bytes.begin(), bytes.end());
    decoded_ = QImage();
    // scaledTo compares only size and pixel ratio, so a copy left from the previous picture would
    // be drawn in place of the new one.
    scaled_ = QImage();
    decodePending_ = !bytes_.empty();
    update();
}

void PictureCanvas::setDecodedPicture(Bytes bytes, QImage decoded, QImage scaled)
{
    // The null test has to come before decoded is moved from on the next line.
    bytes_ = decoded.isNull() ? Bytes() : std::move(bytes);
    decoded_ = std::move(decoded);
    scaled_ = std::move(scaled);
    // Cancels a decode still owed to an earlier setPicture, which would otherwise replace this
    // image at the next paint.
    decodePending_ = false;
    update();
}

Bytes PictureCanvas::picture() const
{
    return bytes_;
}

void PictureCanvas::setPictureMode(int mode)
{
    const int clamped = std::clamp(mode, int(TopLeft), int(FitCentred));
    if (clamped != mode_) {
        mode_ = clamped;
        update();
    }
}

int PictureCanvas::pictureMode() const
{
    return mode_;
}

void PictureCanvas::setBackgroundColour(const QColor& colour)
{
    background_ = colour;
    update();
}

QColor PictureCanvas::backgroundColour() const
{
    // Looked up at each call, so an unset colour follows later palette changes.
    return background_.isValid() ? background_ : palette().color(QPalette::Button);
}

void PictureCanvas::setBorder(bool on)
{
    if (on != border_) {
        border_ = on;
        update();
    }
}

bool PictureCanvas::hasBorder() const
{
    return border_;
}

QRect PictureCanvas::drawingArea() const
{
    return border_ ? rect().adjusted(1, 1, -1, -1) : rect();
}

int PictureCanvas::decodeCount() const
{
    return decodeCount_;
}

void PictureCanvas::decodeIfPending()
{
    if (!decodePending_) {
        return;
    }
    // Cleared before decoding, so a picture that fails is not tried again at every paint.
    decodePending_ = false;
    ++decodeCount_;
    decoded_ = decodePicture(bytes_);
    if (decoded_.isNull()) {
        Bytes().swap(bytes_);
    }
}

const QImage& PictureCanvas::scaledTo(QSize size)
{
    // Scaled in device pixels so that high-density screens get a sharp picture too.
    const qreal ratio = devicePixelRatioF();
    const QSize devicePixels = (QSizeF(size) * ratio).toSize();
    // A copy handed to setDecodedPicture is used only if it matches both: 400×300 at ratio 1.5
    // needs 600×450 pixels marked with ratio 1.5.
    if (scaled_.size() != devicePixels || scaled_.devicePixelRatio() != ratio) {
        // Qt's smooth scaling averages over the covered source area when shrinking.
        scaled_ = decoded_.scaled(devicePixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Without the ratio the painter would draw those 600×450 pixels as 600×450 logical units.
        scaled_.setDevicePixelRatio(ratio);
    }
    return scaled_;
}

void PictureCanvas::paintEvent(QPaintEvent*)
{
    decodeIfPending();
    QPainter painter(this);
    if (border_) {
        const QColor frame = palette().color(QPalette::WindowText);
        const int w = width();
        const int h = height();
        painter.fillRect(0, 0, w, 1, frame);
        painter.fillRect(0, h - 1, w, 1, frame);
        // The side strips leave out the corners, which the top and bottom strips have painted.
        painter.fillRect(0, 1, 1, h - 2, frame);
        painter.fillRect(w - 1, 1, 1, h - 2, frame);
    }
    const QRect area = drawingArea();
    if (area.isEmpty()) {
        return;
    }
    painter.setClipRect(area);
    const QColor background = backgroundColour();
    if (decoded_.isNull()) {
        painter.fillRect(area, background);
        return;
    }

    if (mode_ == Tiled) {
        if (decoded_.hasAlphaChannel()) {
            painter.fillRect(area, background);
        }
        // Starts the first tile at the drawing area's corner; from the widget's own origin the
        // border would hide its first row and column.
        painter.setBrushOrigin(area.topLeft());
        painter.fillRect(area, QBrush(decoded_));
        return;
    }

    QRect target(area.topLeft(), decoded_.size());
    const QImage* image = &decoded_;
    if (mode_ == FitCentred) {
        target = fitCentred(area.width(), area.height(), decoded_.width(), decoded_.height())
                     .translated(area.topLeft());
        if (target.size() != decoded_.size() && !target.isEmpty()) {
            image = &scaledTo(target.size());
        } else {
            // Drawn at its own size, or not at all, the picture needs no scaled copy, so its
            // memory is let go.
            scaled_ = QImage();
        }
    }
    // A very long, thin picture can shrink to a side of 0; then only the background below is
    // painted.
    if (!target.isEmpty()) {
        // Transparent pixels blend with what lies beneath, and Qt has not erased that.
        if (image->hasAlphaChannel()) {
            painter.fillRect(target, background);
        }
        painter.drawImage(target.topLeft(), *image);
    }
    // Filling only what the picture leaves free avoids a flash of background under it. An
    // oversized TopLeft picture leaves nothing to fill.
    for (const QRect& uncovered : QRegion(area).subtracted(QRegion(target))) {
        painter.fillRect(uncovered, background);
    }
}

void PictureCanvas::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        event->accept();
        emit doubleClicked();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

}  // namespace zaq
