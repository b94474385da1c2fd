/*
 * Reduces sampled pictures to a 256-entry palette by median cut. Each add gathers a pixel count
 * and full 8-bit channel sums for the 15-bit cells it meets; build then lists the cells in use and
 * cuts that list into at most 254 boxes, each a contiguous slice. Every box yields one averaged
 * entry. build leaves the totals alone, so more pictures can be added after it.
 */
#include "video/gif_palette.h"

#include <algorithm>
#include <array>

namespace zaq {
namespace {

// A box of 15-bit colours: the cells [first, last) of a list sorted along the box's longest side.
struct Box {
    std::size_t first = 0;
    std::size_t last = 0;
    std::uint64_t weight = 0;
    int longest = 0;  // channel: 0 red, 1 green, 2 blue
    int range = 0;
};

int channel(std::uint32_t colour, int which) { return int(colour >> (10 - 5 * which) & 31); }

}  // namespace

PaletteBuilder::PaletteBuilder() : counts_(std::size_t(1) << 15, 0), sums_(counts_.size() * 3, 0) {}

void PaletteBuilder::add(const QImage& picture)
{
    // Every other pixel of every other line tells the colours as well, at a quarter of the work.
    for (int y = 0; y < picture.height(); y += 2) {
        const std::uint8_t* in = picture.constScanLine(y);
        // Four bytes a pixel, blue first, so a step of 8 skips one pixel. Red 255, green 0, blue 8
        // gives cell 31 << 10 | 0 | 1 = 31745.
        for (int x = 0; x < picture.width(); x += 2, in += 8) {
            const unsigned colour = unsigned(in[2] >> 3) << 10 | unsigned(in[1] >> 3) << 5 | unsigned(in[0] >> 3);
            ++counts_[colour];
            sums_[colour * 3] += in[2];
            sums_[colour * 3 + 1] += in[1];
            sums_[colour * 3 + 2] += in[0];
        }
    }
}

Palette PaletteBuilder::build() const
{
    std::vector<std::uint32_t> cells;
    for (std::uint32_t c = 0; c < counts_.size(); ++c) {
        if (counts_[c] != 0) {
            cells.push_back(c);
        }
    }
    const auto measure = [&](Box& box) {
        std::array<int, 3> low{31, 31, 31}, high{0, 0, 0};
        box.weight = 0;
        for (std::size_t i = box.first; i < box.last; ++i) {
            box.weight += counts_[cells[i]];
            for (int k = 0; k < 3; ++k) {
                low[std::size_t(k)] = std::min(low[std::size_t(k)], channel(cells[i], k));
                high[std::size_t(k)] = std::max(high[std::size_t(k)], channel(cells[i], k));
            }
        }
        box.longest = 0;
        box.range = 0;
        for (int k = 0; k < 3; ++k) {
            // Strictly greater: on a tie the earlier channel wins, and a box of one cell keeps
            // range 0, which marks it as indivisible.
            if (high[std::size_t(k)] - low[std::size_t(k)] > box.range) {
                box.range = high[std::size_t(k)] - low[std::size_t(k)];
                box.longest = k;
            }
        }
    };
    constexpr std::size_t colours = 254;
    std::vector<Box> boxes;
    if (!cells.empty()) {
        boxes.push_back({0, cells.size()});
        measure(boxes.back());
    }
    // Split the box that holds the most pixels over a range still divisible, at its median pixel.
    while (boxes.size() < colours) {
        Box* widest = nullptr;
        for (Box& box : boxes) {
            // Cells are distinct, so a range above 0 means at least two of them, enough for both
            // halves to get one.
            if (box.range > 0 && (widest == nullptr || box.weight > widest->weight)) {
                widest = &box;
            }
        }
        if (widest == nullptr) {
            break;
        }
        Box& box = *widest;
        const int k = box.longest;
        std::sort(cells.begin() + std::ptrdiff_t(box.first), cells.begin() + std::ptrdiff_t(box.last),
                  [&](std::uint32_t a, std::uint32_t b) { return channel(a, k) < channel(b, k); });
        std::uint64_t below = 0;
        std::size_t middle = box.first + 1;
        // Stopping before the last cell keeps the upper half non-empty. With counts 1, 1, 8 half
        // of 10 is not reached, so middle ends at the third cell and the 8 stands alone.
        for (std::size_t i = box.first; i + 1 < box.last; ++i) {
            below += counts_[cells[i]];
            middle = i + 1;
            if (below * 2 >= box.weight) {
                break;
            }
        }
        Box upper{middle, box.last};
        box.last = middle;
        measure(box);
        measure(upper);
        // box refers into boxes, whose storage push_back may move, so this comes last.
        boxes.push_back(upper);
    }

    Palette palette{};
    palette.fill(0xFF000000);
    palette[255] = 0;  // transparent
    for (std::size_t b = 0; b < boxes.size(); ++b) {
        // The box's colour is the mean of its pixels.
        std::array<std::uint64_t, 3> sum{};
        for (std::size_t i = boxes[b].first; i < boxes[b].last; ++i) {
            for (std::size_t k = 0; k < 3; ++k) {
                sum[k] += sums_[cells[i] * 3 + k];
            }
        }
        const std::uint64_t weight = std::max<std::uint64_t>(boxes[b].weight, 1);
        // Adding half the weight rounds to nearest: sum 5 over weight 2 gives 3. A mean of bytes
        // stays within 255, so the shifted channels cannot overlap.
        const auto mean = [&](std::size_t k) { return std::uint32_t((sum[k] + weight / 2) / weight); };
        palette[b + 1] = 0xFF000000u | mean(0) << 16 | mean(1) << 8 | mean(2);
    }
    return palette;
}

}  // namespace zaq
