#include "ui/gtk/views/gtk_segment_bar.h"

#include "ui/segment_geometry.h"

namespace wf {

namespace {

struct Rgb {
    int r, g, b;
};

Rgb ColourOf(SegmentCell cell, const GdkRGBA& text) {
    switch (cell) {
        case SegmentCell::Done:
            return {int(text.red * 255), int(text.green * 255), int(text.blue * 255)};
        case SegmentCell::Active:
            return {0x35, 0x84, 0xe4};  // in progress: the desktop's usual accent blue
        case SegmentCell::Failed:
            return {0xc0, 0x1c, 0x28};
        case SegmentCell::Undone:
            break;
    }
    return {255, 255, 255};
}

void Fill(cairo_t* cr, Rgb c, int x, int y, int w, int h) {
    cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

}  // namespace

void DrawSegmentBar(GtkWidget* widget, cairo_t* cr, const std::vector<SegmentCell>& cells) {
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    GdkRGBA text;
    gtk_style_context_get_color(style, gtk_style_context_get_state(style), &text);
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_clip(cr);  // nothing of the bar outside the control
    gtk_render_background(style, cr, 0, 0, width, height);
    // The sunken frame: shadow top and left, light bottom and right.
    Fill(cr, {128, 128, 128}, 0, 0, width, 1);
    Fill(cr, {128, 128, 128}, 0, 0, 1, height);
    Fill(cr, {255, 255, 255}, 0, height - 1, width, 1);
    Fill(cr, {255, 255, 255}, width - 1, 0, 1, height);
    const int inner = height - 2;
    const std::vector<BevelRow> bevel = BevelRows(inner);
    for (const SegmentSpan& span : SegmentSpans(width, cells)) {
        const Rgb c = ColourOf(span.cell, text);
        Fill(cr, c, span.x, 1, span.w, inner);
        for (const BevelRow& row : bevel) {
            const int to = row.dark ? 0 : 255;
            const Rgb shade{Blend(row.weight, c.r, to), Blend(row.weight, c.g, to),
                            Blend(row.weight, c.b, to)};
            Fill(cr, shade, span.x, 1 + row.y, span.w, row.h);
        }
        // A connection works here now: a dark line after the filled part.
        if (span.cell == SegmentCell::Active && span.x + span.w < width - 1)
            Fill(cr, {0, 0, 0}, span.x + span.w - 1, 1, 1, inner);
    }
    cairo_restore(cr);
}

}  // namespace wf
