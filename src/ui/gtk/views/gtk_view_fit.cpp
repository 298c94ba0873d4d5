// Where the download window's widgets end up once GTK's sizes are known: buttons at their natural
// width, and the rows closing up over the hidden segment bar.
#include <algorithm>

#include "ui/download_window.h"
#include "ui/gtk/views/gtk_view.h"

namespace wf {

// GTK's buttons want more room than the tight templates give them (an icon, padding, a longer
// word): each button of a row gets at least its natural width, the row keeps its anchors (a group
// that ends at the right edge stays there, one at the left stays at the left) with a gap between
// buttons, and what sits beside a row of buttons is shortened so that nothing is drawn under it.
void CGtkView::FitButtons() {
    std::map<int, std::vector<Widget*>> rows;  // by the template's y
    for (auto& [id, w] : m_widgets)
        if (w.rect.kind == ControlKind::Button && id > 0 && m_layout.Find(id)) rows[w.rect.y].push_back(&w);
    const int gap = std::max(4, Px(2));
    const int right = Px(m_layout.width);
    for (auto& [y, row] : rows) {
        std::sort(row.begin(), row.end(), [](Widget* a, Widget* b) { return a->rect.x < b->rect.x; });
        std::vector<int> widths;
        for (Widget* w : row) {
            gtk_widget_set_size_request(w->widget, -1, Py(w->rect.h));
            int min = 0, natural = 0;
            gtk_widget_get_preferred_width(w->widget, &min, &natural);
            widths.push_back(std::max(Px(w->rect.w), natural));
            gtk_widget_set_size_request(w->widget, widths.back(), Py(w->rect.h));
        }
        // Groups of buttons that touch in the template (a gap of a few units at most).
        size_t first = 0;
        int rightStart = right;  // where the right-anchored buttons begin
        while (first < row.size()) {
            size_t last = first;
            while (last + 1 < row.size() &&
                   row[last + 1]->rect.x - (row[last]->rect.x + row[last]->rect.w) <= 4)
                ++last;
            const ControlRect& a = row[first]->rect;
            const ControlRect& b = row[last]->rect;
            const bool atRight = a.x + b.x + b.w > m_layout.width;
            if (atRight) {
                int x = Px(b.x + b.w);
                for (size_t i = last + 1; i-- > first;) {
                    x -= widths[i];
                    Place(*row[i], x, Py(row[i]->rect.y) + m_grownBy);
                    x -= gap;
                }
                rightStart = std::min(rightStart, x + gap);
            } else {
                int x = Px(a.x);
                for (size_t i = first; i <= last; ++i) {
                    Place(*row[i], x, Py(row[i]->rect.y) + m_grownBy);
                    x += widths[i] + gap;
                }
            }
            first = last + 1;
        }
        // The rows beside right-anchored buttons end a gap before them.
        const ControlRect& band = row.front()->rect;
        for (auto& [id, other] : m_widgets) {
            const ControlRect& r = other.rect;
            if (r.kind == ControlKind::Button || r.kind == ControlKind::Face || !m_layout.Find(id) ||
                r.y + r.h <= band.y || r.y >= band.y + band.h)
                continue;
            if (r.x >= band.x || r.x + r.w < band.x - 4) continue;
            const int width = std::min(Px(r.w), rightStart - gap - Px(r.x));
            gtk_widget_set_size_request(other.widget, std::max(1, width), Py(r.h));
        }
    }
}

// The segment bar is hidden until asked for: the rows below it move up into its row meanwhile,
// so no empty band shows where it would be. The bottom band (the buttons, the "Powered by" line)
// keeps its place.
void CGtkView::CloseSegmentsRow(bool shown) {
    const Widget* bar = Find(kDlgSegments);
    if (!bar) return;
    const ControlRect& s = bar->rect;
    // The row begins where the bar or the connections text beside it does.
    const Widget* beside = Find(kDlgConnections);
    const int top = beside ? std::min(s.y, beside->rect.y) : s.y;
    auto below = [this, &s](const ControlRect& r) {
        return r.kind != ControlKind::Button && !InBand(r) && r.y > s.y && r.x < s.x + s.w && s.x < r.x + r.w;
    };
    int next = 0;  // the distance to the row below
    for (const auto& [id, w] : m_widgets)
        if (below(w.rect) && (!next || w.rect.y - top < next)) next = w.rect.y - top;
    const int up = shown ? 0 : Py(next) - Py(0);
    for (auto& [id, w] : m_widgets)
        if (below(w.rect)) Place(w, Px(w.rect.x), Py(w.rect.y) - up);
}

}  // namespace wf
