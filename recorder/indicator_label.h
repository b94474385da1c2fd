#pragma once
// The recording indicator 标签1: a 24 × 24 square with a 5-pixel frame shaded grey, white, grey
// across its width, around a 14 × 14 centre in the label's background colour. It keeps the
// feedback event of its base, through which the hot keys reach the window. User-interface thread
// only.
#include <cstdint>

#include "runtime/hotkeys.h"

namespace zaq {

class IndicatorLabel : public FeedbackLabel {
    Q_OBJECT
public:
    explicit IndicatorLabel(QWidget* parent = nullptr);

    // A Windows colour value 0x00BBGGRR (white 0xFFFFFF, red 255).
    std::uint32_t backgroundColour() const { return colour_; }
    // Stores the colour and repaints.
    void setBackgroundColour(std::uint32_t colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::uint32_t colour_ = 0xFFFFFF;
};

}  // namespace zaq
