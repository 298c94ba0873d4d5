// The segment bar's shapes, toolkit-free: one span per segment inside a one-pixel frame, and the
// bevel rows that shade each filled span. Every shape is clipped to the control, so a bar only a few
// pixels high still draws inside itself.
#pragma once

#include <functional>
#include <vector>

#include "ui/view.h"

namespace wf {

struct SegmentSpan {
    int x = 0;  // pixels from the control's left edge
    int w = 0;  // at least 1 for every cell that is not empty
    SegmentCell cell = SegmentCell::Undone;
    bool operator==(const SegmentSpan&) const = default;
};

// The filled spans of a bar width pixels wide: one per cell that is done, in progress or failed
// (a waiting cell leaves the background), the cells spread evenly over the width inside the frame.
std::vector<SegmentSpan> SegmentSpans(int width, const std::vector<SegmentCell>& cells);

// A band of rows over a filled span: towards white (light) or black (dark), by weight a of 255.
struct BevelRow {
    int y = 0;
    int h = 0;
    int weight = 255;  // blend(weight, colour, white or black)
    bool dark = false;
    bool operator==(const BevelRow&) const = default;
};

// The bevel of a span height pixels high, rows clipped to 0..height.
std::vector<BevelRow> BevelRows(int height);

// blend(a, x, y) = (x * a + y * (255 - a)) / 255, per colour channel (0..255).
inline int Blend(int weight, int x, int y) {
    return (x * weight + y * (255 - weight)) / 255;
}

// The bar's colours: done in the desktop's accent (selection) colour, a segment in progress in a
// lighter tint of it, waiting ones a shade darker than the window, failed ones red.
struct SegmentRgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const SegmentRgb&) const = default;
};
struct SegmentPalette {
    SegmentRgb done, active, waiting, failed;
};
SegmentPalette SegmentPaletteOf(SegmentRgb accent, SegmentRgb background);

// The whole bar of width x height pixels over its background, as rectangles handed to fill: the
// sunken frame (shadow top and left, light bottom and right), each span with its bevel, and a dark
// line after a span in progress. Every rectangle lies inside the bar.
using SegmentFill = std::function<void(SegmentRgb colour, int x, int y, int w, int h)>;
void PaintSegmentBar(int width, int height, const std::vector<SegmentCell>& cells, const SegmentPalette& palette,
                     const SegmentFill& fill);

}  // namespace wf
