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
// enlarged.
QRect fitCentred(int areaWidth, int areaHeight, int pictureWidth, int pictureHeight);

class PictureCanvas : public QWidget {
    Q_OBJECT
public:
    explicit PictureCanvas(QWidget* parent = nullptr);

    // Stores a copy and repaints later; nothing is decoded here. Empty bytes leave the background.
    void setPicture(ByteView bytes);
    // The stored bytes; empty after a picture that failed to decode.
    Bytes picture() const;

    // Values above 2 are stored as 2, negative ones as 0.
    void setPictureMode(int mode);
    int pictureMode() const;

    void setBackgroundColour(const QColor& colour);
    QColor backgroundColour() const;
    // A one-pixel line border in the window-frame colour; the drawing area lies inside it.
    void setBorder(bool on);
    bool hasBorder() const;

signals:
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    Bytes bytes_;
    QImage decoded_;
    bool decodePending_ = false;
    QImage scaled_;  // decoded_ scaled for the current drawing size
    int mode_ = TopLeft;
    QColor background_;
    bool border_ = false;
};

}  // namespace zaq
