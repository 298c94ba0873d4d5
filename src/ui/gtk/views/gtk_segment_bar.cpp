#include "ui/gtk/views/gtk_segment_bar.h"

#include "ui/segment_geometry.h"

namespace wf {

namespace {

SegmentRgb FromGdk(const GdkRGBA& c) {
    return {int(c.red * 255), int(c.green * 255), int(c.blue * 255)};
}

// The theme's selection colour (the desktop's accent) and its window background.
SegmentPalette PaletteOf(GtkStyleContext* style) {
    GdkRGBA accent{0.208, 0.518, 0.894, 1}, background{0.965, 0.961, 0.957, 1};
    gtk_style_context_lookup_color(style, "theme_selected_bg_color", &accent);
    gtk_style_context_lookup_color(style, "theme_bg_color", &background);
    return SegmentPaletteOf(FromGdk(accent), FromGdk(background));
}

}  // namespace

void DrawSegmentBar(GtkWidget* widget, cairo_t* cr, const std::vector<SegmentCell>& cells) {
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_clip(cr);  // nothing of the bar outside the control
    gtk_render_background(style, cr, 0, 0, width, height);
    PaintSegmentBar(width, height, cells, PaletteOf(style), [cr](SegmentRgb c, int x, int y, int w, int h) {
        cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
        cairo_rectangle(cr, x, y, w, h);
        cairo_fill(cr);
    });
    cairo_restore(cr);
}

}  // namespace wf
