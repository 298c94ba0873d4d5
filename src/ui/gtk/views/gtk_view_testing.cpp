// What the tests do through the widgets themselves: read them, click, type, press keys, choose a
// menu entry, and take a picture of the window.
#include <gdk/gdkx.h>

#include <cstring>

#include "ui/gtk/views/gtk_view.h"

namespace wf {

namespace {

void CopyText(const char* text, WfGtkWidgetInfo& info) {
    std::strncpy(info.text, text ? text : "", sizeof info.text - 1);
    info.text[sizeof info.text - 1] = 0;
}

}  // namespace

bool CGtkView::Info(ControlId id, WfGtkWidgetInfo& info) const {
    info = WfGtkWidgetInfo{};
    info.selection = -1;
    const Widget* w = Find(id);
    if (!w) return false;
    GtkWidget* widget = w->widget;
    info.exists = 1;
    info.visible = gtk_widget_get_mapped(widget);
    info.sensitive = gtk_widget_is_sensitive(widget);
    info.isDefault = gtk_widget_has_default(widget);
    info.hasFocus = gtk_widget_has_focus(w->inner && GTK_IS_ENTRY(w->inner) ? w->inner : widget);
    // In the window's coordinates, whichever container (a scrolled form, a button row) holds it.
    GtkAllocation place;
    gtk_widget_get_allocation(widget, &place);
    info.x = place.x;
    info.y = place.y;
    if (gtk_widget_get_realized(widget) && gtk_widget_get_realized(m_window))
        gtk_widget_translate_coordinates(widget, m_window, 0, 0, &info.x, &info.y);
    info.width = gtk_widget_get_allocated_width(widget);
    info.height = gtk_widget_get_allocated_height(widget);
    if (GTK_IS_LABEL(widget)) {
        CopyText(gtk_label_get_text(GTK_LABEL(widget)), info);
        info.ellipsize = gtk_label_get_ellipsize(GTK_LABEL(widget));
    } else if (GTK_IS_COMBO_BOX_TEXT(widget)) {
        info.selection = gtk_combo_box_get_active(GTK_COMBO_BOX(widget));
        if (w->inner && GTK_IS_ENTRY(w->inner)) {
            CopyText(gtk_entry_get_text(GTK_ENTRY(w->inner)), info);
        } else {
            gchar* text = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(widget));
            CopyText(text, info);
            g_free(text);
        }
    } else if (GTK_IS_ENTRY(widget)) {
        CopyText(gtk_entry_get_text(GTK_ENTRY(widget)), info);
    } else if (GTK_IS_TOGGLE_BUTTON(widget)) {
        info.active = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget));
        CopyText(gtk_button_get_label(GTK_BUTTON(widget)), info);
    } else if (GTK_IS_BUTTON(widget)) {
        CopyText(gtk_button_get_label(GTK_BUTTON(widget)), info);
        GtkWidget* image = gtk_button_get_image(GTK_BUTTON(widget));
        info.hasImage = image != nullptr;
        if (image && GTK_IS_IMAGE(image) && gtk_image_get_storage_type(GTK_IMAGE(image)) == GTK_IMAGE_PIXBUF) {
            GdkPixbuf* shown = gtk_image_get_pixbuf(GTK_IMAGE(image));
            info.imageWidth = gdk_pixbuf_get_width(shown);
            info.imageHeight = gdk_pixbuf_get_height(shown);
        }
        if (GdkWindow* events = gtk_button_get_event_window(GTK_BUTTON(widget))) {
            GdkCursor* cursor = gdk_window_get_cursor(events);
            info.handCursor = cursor && gdk_cursor_get_cursor_type(cursor) == GDK_HAND2 ? 1 : 0;
        }
        if (image && GTK_IS_IMAGE(image) && gtk_image_get_storage_type(GTK_IMAGE(image)) == GTK_IMAGE_ICON_NAME) {
            const gchar* name = nullptr;
            gtk_image_get_icon_name(GTK_IMAGE(image), &name, nullptr);
            std::strncpy(info.icon, name ? name : "", sizeof info.icon - 1);
        }
    } else if (GTK_IS_PROGRESS_BAR(widget)) {
        info.fraction = gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(widget));
    } else if (GTK_IS_SCROLLED_WINDOW(widget) && w->inner && GTK_IS_TEXT_VIEW(w->inner)) {
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(w->inner));
        GtkTextIter start, end;
        gtk_text_buffer_get_bounds(buffer, &start, &end);
        gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
        CopyText(text, info);
        g_free(text);
    } else if (GTK_IS_IMAGE(widget)) {
        const gchar* name = nullptr;
        if (gtk_image_get_storage_type(GTK_IMAGE(widget)) == GTK_IMAGE_ICON_NAME)
            gtk_image_get_icon_name(GTK_IMAGE(widget), &name, nullptr);
        CopyText(name, info);
        std::strncpy(info.icon, name ? name : "", sizeof info.icon - 1);
    } else if (GTK_IS_FRAME(widget)) {
        CopyText(gtk_frame_get_label(GTK_FRAME(widget)), info);
    }
    return true;
}

bool CGtkView::ClickWidget(ControlId id) {
    Widget* w = Find(id);
    if (!w || !GTK_IS_BUTTON(w->widget)) return false;
    if (!gtk_widget_is_sensitive(w->widget) || !gtk_widget_get_mapped(w->widget)) return false;
    gtk_button_clicked(GTK_BUTTON(w->widget));  // as a click: a check toggles, a button emits
    return true;
}

bool CGtkView::TypeInto(ControlId id, const std::string& text) {
    Widget* w = Find(id);
    if (!w) return false;
    GtkWidget* entry = w->inner && GTK_IS_ENTRY(w->inner) ? w->inner : w->widget;
    if (!GTK_IS_ENTRY(entry)) return false;
    gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
    return true;
}

bool CGtkView::PressKey(unsigned keyval, unsigned modifiers) {
    GdkWindow* window = gtk_widget_get_window(m_window);
    if (!window) return false;
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.state = modifiers;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    GdkDisplay* display = gdk_window_get_display(window);
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count) &&
        count > 0) {
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        event->key.group = static_cast<guint8>(keys[0].group);
    }
    g_free(keys);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    if (seat) gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
    gtk_main_do_event(event);
    gdk_event_free(event);
    return true;
}

bool CGtkView::PickMenuEntry(ControlId id) {
    for (const auto& [item, entry] : m_menuItems) {
        if (entry != id) continue;
        gtk_menu_item_activate(GTK_MENU_ITEM(item));
        if (m_menu) gtk_menu_popdown(GTK_MENU(m_menu));
        return true;
    }
    return false;
}

bool CGtkView::Screenshot(const std::string& path, int& width, int& height) {
    if (!gtk_widget_get_realized(m_window)) return false;
    // A change since the last frame may still wait for its layout: done now, as a frame would.
    gtk_container_check_resize(GTK_CONTAINER(m_window));
    GtkAllocation allocation;
    gtk_widget_get_allocation(m_window, &allocation);
    gtk_widget_size_allocate(m_window, &allocation);
    width = gtk_widget_get_allocated_width(m_window);
    height = gtk_widget_get_allocated_height(m_window);
    if (width <= 1 || height <= 1) return false;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(m_window, cr);
    cairo_destroy(cr);
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

bool CGtkView::WindowFacts(WfGtkWindowInfo& info) const {
    info = WfGtkWindowInfo{};
    GdkWindow* window = gtk_widget_get_window(m_window);
    if (!window) return false;
    GdkDisplay* display = gdk_window_get_display(window);
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, window);
    if (!monitor) return false;
    gdk_window_get_origin(window, &info.x, &info.y);
    info.width = gdk_window_get_width(window);
    info.height = gdk_window_get_height(window);
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    info.workX = area.x;
    info.workY = area.y;
    info.workWidth = area.width;
    info.workHeight = area.height;
    info.scale = gdk_window_get_scale_factor(window);
    // What the window manager reads: the Motif hints' functions (all but those listed, when the
    // first bit is set).
    info.minimizable = 1;
    if (GDK_IS_X11_DISPLAY(display)) {
        GdkAtom type;
        gint format = 0, length = 0;
        guchar* data = nullptr;
        if (gdk_property_get(window, gdk_atom_intern_static_string("_MOTIF_WM_HINTS"), GDK_NONE, 0, 5, FALSE,
                             &type, &format, &length, &data) &&
            data) {
            const long* hints = reinterpret_cast<const long*>(data);
            constexpr long kFunctionsSet = 1, kAll = 1, kMinimize = 8;
            if (format == 32 && length >= static_cast<gint>(2 * sizeof(long)) && (hints[0] & kFunctionsSet)) {
                const bool listed = (hints[1] & kMinimize) != 0;
                info.minimizable = (hints[1] & kAll) ? !listed : listed;
            }
            g_free(data);
        }
    }
    return true;
}

}  // namespace wf
