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

}  // namespace wf
