#include "ui/gtk/views/gtk_segment_bar.h"

#include "ui/segment_geometry.h"

namespace wf {

namespace {

struct Rgb {
    int r, g, b;
};

Rgb FromGdk(const GdkRGBA& c) {
    return {int(c.red * 255), int(c.green * 255), int(c.blue * 255)};
}

Rgb Mixed(Rgb a, Rgb b, int weight) {
    return {Blend(weight, a.r, b.r), Blend(weight, a.g, b.g), Blend(weight, a.b, b.b)};
}

// Done in the theme's selection colour (the desktop's accent), a segment in progress in a lighter
// tint of it, waiting ones in the trough's colour.
struct Palette {
    Rgb done, active, waiting, failed;
};

Palette PaletteOf(GtkStyleContext* style) {
    GdkRGBA accent{0.208, 0.518, 0.894, 1}, background{0.965, 0.961, 0.957, 1};
    gtk_style_context_lookup_color(style, "theme_selected_bg_color", &accent);
    gtk_style_context_lookup_color(style, "theme_bg_color", &background);
    const Rgb done = FromGdk(accent);
    const Rgb bg = FromGdk(background);
    return {done, Mixed(done, {255, 255, 255}, 110), Mixed(bg, {0, 0, 0}, 235), {0xc0, 0x1c, 0x28}};
}

Rgb ColourOf(SegmentCell cell, const Palette& p) {
    switch (cell) {
        case SegmentCell::Done:
            return p.done;
        case SegmentCell::Active:
            return p.active;
        case SegmentCell::Failed:
            return p.failed;
        case SegmentCell::Undone:
            break;
    }
    return p.waiting;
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
    const Palette palette = PaletteOf(style);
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
        const Rgb c = ColourOf(span.cell, palette);
        Fill(cr, c, span.x, 1, span.w, inner);
        for (const BevelRow& row : bevel) {
            const int to = row.dark ? 0 : 255;
            const Rgb shade{Blend(row.weight, c.r, to), Blend(row.weight, c.g, to),
                            Blend(row.weight, c.b, to)};
            Fill(cr, shade, span.x, 1 + row.y, span.w, row.h);
        }
        // A connection works here now: a dark line after the filled part.
        if (span.cell == SegmentCell::Active && span.x + span.w < width - 1)
            Fill(cr, Mixed(palette.done, {0, 0, 0}, 160), span.x + span.w - 1, 1, 1, inner);
    }
    cairo_restore(cr);
}

}  // namespace wf
