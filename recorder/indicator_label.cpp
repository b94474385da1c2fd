#include "recorder/indicator_label.h"

#include <QPainter>

namespace zaq {
namespace {

constexpr int kFrameWidth = 5;

// Grey at both edges of the frame, white in its middle ring: 0x80, 0xBF, 0xFF, 0xBF, 0x80.
int frameShade(int ring)
{
    const int fromEdge = ring < kFrameWidth / 2 ? ring : kFrameWidth - 1 - ring;
    return 0x80 + 0x7F * fromEdge / (kFrameWidth / 2);
}

QColor fromWindowsColour(std::uint32_t value)
{
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

}  // namespace

IndicatorLabel::IndicatorLabel(QWidget* parent) : FeedbackLabel(parent)
{
    // Every pixel is painted each time: nothing underneath needs drawing first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void IndicatorLabel::setBackgroundColour(std::uint32_t colour)
{
    colour_ = colour;
    update();
}

void IndicatorLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect all = rect();
    for (int ring = 0; ring < kFrameWidth; ++ring) {
        const int shade = frameShade(ring);
        painter.fillRect(all.adjusted(ring, ring, -ring, -ring), QColor(shade, shade, shade));
    }
    painter.fillRect(all.adjusted(kFrameWidth, kFrameWidth, -kFrameWidth, -kFrameWidth),
                     fromWindowsColour(colour_));
}

}  // namespace zaq
