#pragma once
// The picture canvas: shows a picture given as the bytes of a picture file.
//
// It keeps its own copy of the bytes, decodes them at most once (at the first paint after a
// write) and draws the picture in its picture mode, filling the rest with its background colour
// in the same pass, without erasing first. User-interface thread only.
#include <QColor>
#include <QImage>
#include <QRect>
#include <QWidget>

#include "format/bytes.h"

namespace zaq {

enum PictureMode { TopLeft = 0, Tiled = 1, FitCentred = 2 };

// Where FitCentred draws a pictureWidth × pictureHeight picture in an areaWidth × areaHeight area
// whose top-left corner is (0, 0): centred, scaled down by one factor when it does not fit, never
// enlarged. Integer halvings truncate toward zero, the scaled size is truncated. An area with a
// side of 0 or less (a minimised window) is taken as empty and gives an empty rectangle, as does
// an empty picture.
QRect fitCentred(int areaWidth, int areaHeight, int pictureWidth, int pictureHeight);

class PictureCanvas : public QWidget {
    Q_OBJECT
public:
    explicit PictureCanvas(QWidget* parent = nullptr);

    // Stores a copy and repaints later; nothing is decoded here. Empty bytes leave the background.
    void setPicture(ByteView bytes);
    // The same for a picture decoded elsewhere (decodePicture; null when it did not decode, which
    // then leaves the background and no bytes), with `scaled` made for the drawing area if that is
    // known (null otherwise): the paint has nothing left to decode and, at that size, to scale.
    void setDecodedPicture(Bytes bytes, QImage decoded, QImage scaled);
    // The stored bytes; empty after a picture that failed to decode.
    Bytes picture() const;

    // Values above 2 are stored as 2, negative ones as 0.
    void setPictureMode(int mode);
    int pictureMode() const;

    // An invalid colour (the default) stands for the button-face colour of the palette.
    void setBackgroundColour(const QColor& colour);
    QColor backgroundColour() const;
    // A one-pixel line border in the window-frame colour (the palette's WindowText, the colour Qt
    // draws plain frames in); the drawing area lies inside it.
    void setBorder(bool on);
    bool hasBorder() const;

    // The rectangle the picture is drawn in: the client area, less the border when there is one.
    QRect drawingArea() const;
    // How many pictures this canvas has decoded so far (at most one per write); for tests and
    // diagnostics.
    int decodeCount() const;

signals:
    // A double click of the left mouse button.
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void decodeIfPending();
    const QImage& scaledTo(QSize size);

    Bytes bytes_;
    QImage decoded_;
    bool decodePending_ = false;
    int decodeCount_ = 0;
    QImage scaled_;  // decoded_ scaled for the current drawing size, in device pixels
    int mode_ = TopLeft;
    QColor background_;
    bool border_ = false;
};

}  // namespace zaq
