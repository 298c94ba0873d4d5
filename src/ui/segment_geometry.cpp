#include "ui/segment_geometry.h"

#include <algorithm>

namespace wf {

std::vector<SegmentSpan> SegmentSpans(int width, const std::vector<SegmentCell>& cells) {
    std::vector<SegmentSpan> spans;
    const int inner = width - 2;
    if (cells.empty() || inner <= 0) return spans;
    const double cellW = static_cast<double>(inner) / static_cast<double>(cells.size());
    for (size_t i = 0; i < cells.size(); ++i) {
        if (cells[i] == SegmentCell::Undone) continue;
        const int x = static_cast<int>(static_cast<double>(i) * cellW) + 1;
        // A whole cell, plus one pixel so that cells narrower than a pixel still show.
        int w = static_cast<int>(cellW) + 1;
        w = std::min(w, width - 1 - x);  // never over the right frame
        if (w <= 0) continue;
        spans.push_back({x, w, cells[i]});
    }
    return spans;
}

std::vector<BevelRow> BevelRows(int height) {
    std::vector<BevelRow> rows;
    if (height <= 0) return rows;
    const int f = std::max(1, height / 6);
    auto add = [&](int y, int h, int weight, bool dark) {
        const int top = std::max(0, y);
        const int bottom = std::min(height, y + h);
        if (bottom > top) rows.push_back({top, bottom - top, weight, dark});
    };
    add(1, 3, 232, false);
    add(2, 1, 208, false);
    add(height - 3 * f, f + 2, 232, true);
    add(height - 2 * f, f + 2, 208, true);
    add(height - f, f + 1, 184, true);
    return rows;
}

namespace {

SegmentRgb Mixed(SegmentRgb a, SegmentRgb b, int weight) {
    return {Blend(weight, a.r, b.r), Blend(weight, a.g, b.g), Blend(weight, a.b, b.b)};
}

}  // namespace

SegmentPalette SegmentPaletteOf(SegmentRgb accent, SegmentRgb background) {
    return {accent, Mixed(accent, {255, 255, 255}, 110), Mixed(background, {0, 0, 0}, 235), {0xc0, 0x1c, 0x28}};
}

void PaintSegmentBar(int width, int height, const std::vector<SegmentCell>& cells, const SegmentPalette& palette,
                     const SegmentFill& fill) {
    if (width <= 0 || height <= 0) return;
    fill({128, 128, 128}, 0, 0, width, 1);
    fill({128, 128, 128}, 0, 0, 1, height);
    fill({255, 255, 255}, 0, height - 1, width, 1);
    fill({255, 255, 255}, width - 1, 0, 1, height);
    const int inner = height - 2;
    const std::vector<BevelRow> bevel = BevelRows(inner);
    for (const SegmentSpan& span : SegmentSpans(width, cells)) {
        const SegmentRgb c = span.cell == SegmentCell::Done     ? palette.done
                             : span.cell == SegmentCell::Active ? palette.active
                             : span.cell == SegmentCell::Failed ? palette.failed
                                                                : palette.waiting;
        if (inner > 0) fill(c, span.x, 1, span.w, inner);
        for (const BevelRow& row : bevel) {
            const int to = row.dark ? 0 : 255;
            fill({Blend(row.weight, c.r, to), Blend(row.weight, c.g, to), Blend(row.weight, c.b, to)}, span.x, 1 + row.y,
                 span.w, row.h);
        }
        // A connection works here now: a dark line after the filled part.
        if (span.cell == SegmentCell::Active && span.x + span.w < width - 1 && inner > 0)
            fill(Mixed(palette.done, {0, 0, 0}, 160), span.x + span.w - 1, 1, 1, inner);
    }
}

}  // namespace wf
