// The download window's ways to the desktop: popup menus, the clipboard and the finish
// notification.
#include <gdk/gdkx.h>

#include <algorithm>

#include "platform/launcher.h"
#include "ui/gtk/views/gtk_module_state.h"
#include "ui/gtk/views/gtk_view.h"

namespace wf {

void CGtkView::ShowMenu(ControlId anchor, const std::vector<MenuEntry>& entries) {
    CViewState::ShowMenu(anchor, entries);
    if (m_menu) gtk_widget_destroy(m_menu);
    m_menu = gtk_menu_new();
    m_menuItems.clear();
    for (const MenuEntry& e : entries) {
        GtkWidget* item = nullptr;
        if (e.id == 0) {
            item = gtk_separator_menu_item_new();
        } else if (e.checked) {
            item = gtk_check_menu_item_new_with_mnemonic(MnemonicLabel(e.text).c_str());
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), TRUE);
        } else {
            item = gtk_menu_item_new_with_mnemonic(MnemonicLabel(e.text).c_str());
        }
        if (e.id != 0) {
            m_menuItems.emplace_back(item, e.id);
            g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer self) {
                                 auto* view = static_cast<CGtkView*>(self);
                                 for (const auto& [widget, id] : view->m_menuItems)
                                     if (widget == GTK_WIDGET(item)) {
                                         const ControlId chosen = id;
                                         // Chosen after the menu has gone: the command may open a dialog.
                                         std::weak_ptr<char> life = view->m_life;
                                         g_idle_add_full(G_PRIORITY_HIGH_IDLE, IdleCall,
                                                         new IdleTask{[view, life, chosen] {
                                                             if (!life.expired()) view->ChooseMenu(chosen);
                                                         }},
                                                         nullptr);
                                     }
                             }),
                             this);
        }
        gtk_widget_show(item);
        gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), item);
    }
    gtk_menu_attach_to_widget(GTK_MENU(m_menu), m_window, nullptr);
    Widget* w = Find(anchor);
    if (w && gtk_widget_get_realized(w->widget)) {
        gtk_menu_popup_at_widget(GTK_MENU(m_menu), w->widget, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST,
                                 nullptr);
    } else if (gtk_widget_get_realized(m_window)) {
        GdkEvent* event = gtk_get_current_event();
        if (event) {
            gtk_menu_popup_at_pointer(GTK_MENU(m_menu), event);
            gdk_event_free(event);
        } else {
            gtk_menu_popup_at_widget(GTK_MENU(m_menu), m_fixed, GDK_GRAVITY_CENTER, GDK_GRAVITY_NORTH_WEST,
                                     nullptr);
        }
    }
}

// Window places are the X server's to tell; Wayland keeps them from the program.
bool CGtkView::Placement(WindowPlace& window, WindowPlace& workArea) const {
    GdkDisplay* display = gtk_widget_get_display(m_window);
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    GdkWindow* gdkWindow = gtk_widget_get_window(m_window);
    GdkMonitor* monitor = gdkWindow ? gdk_display_get_monitor_at_window(display, gdkWindow) : nullptr;
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return false;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    workArea = {area.x, area.y, area.width, area.height};
    gtk_window_get_position(GTK_WINDOW(m_window), &window.x, &window.y);
    gtk_window_get_size(GTK_WINDOW(m_window), &window.width, &window.height);
    // Before its first frame the window's size is the one it asks for.
    GtkRequisition natural{};
    gtk_widget_get_preferred_size(m_window, nullptr, &natural);
    window.width = std::max(window.width, natural.width);
    window.height = std::max(window.height, natural.height);
    return true;
}

void CGtkView::MoveTo(int x, int y) {
    CViewState::MoveTo(x, y);
    gtk_window_move(GTK_WINDOW(m_window), x, y);
}

bool CGtkView::IsMinimized() const {
    GdkWindow* gdkWindow = gtk_widget_get_window(m_window);
    return gdkWindow && (gdk_window_get_state(gdkWindow) & GDK_WINDOW_STATE_ICONIFIED);
}

void CGtkView::AllowMinimize(bool allow) {
    CViewState::AllowMinimize(allow);
    m_minimizeAllowed = allow;
    ApplyMinimize();
}

// The window manager is asked for every function but minimizing (the Motif hints it reads).
void CGtkView::ApplyMinimize() {
    GdkWindow* gdkWindow = gtk_widget_get_window(m_window);
    if (!gdkWindow) return;
    gdk_window_set_functions(gdkWindow, m_minimizeAllowed ? GDK_FUNC_ALL
                                                          : static_cast<GdkWMFunction>(GDK_FUNC_ALL | GDK_FUNC_MINIMIZE));
}

void CGtkView::OnRealize(GtkWidget*, gpointer self) {
    static_cast<CGtkView*>(self)->ApplyMinimize();
}

void CGtkView::SetTextGap(ControlId id, int pixels) {
    const bool changed = TextGap(id) != pixels;
    CViewState::SetTextGap(id, pixels);
    if (changed && Find(id)) UpdateButton(id);
}

gboolean CGtkView::OnConfigure(GtkWidget*, GdkEventConfigure*, gpointer self) {
    auto* view = static_cast<CGtkView*>(self);
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(view->m_window), &x, &y);
    if ((x != view->m_movedX || y != view->m_movedY) && !view->IsMinimized()) {
        view->m_movedX = x;
        view->m_movedY = y;
        view->CViewState::MoveTo(x, y);
        if (IViewListener* listener = view->Listener()) {
            try {
                listener->OnMoved(x, y);
            } catch (...) {
                // Nothing may unwind through GTK; a place not recorded is only a place.
            }
        }
    }
    return FALSE;
}

bool CGtkView::CopyToClipboard(const std::string& text) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!clipboard) return false;
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
    gtk_clipboard_store(clipboard);  // kept by the desktop's clipboard manager after we exit
    return true;
}

// The run ended while nobody looked at the window: the desktop says so.
void CGtkView::Notify(const std::string& summary) {
    if (m_notified || gtk_window_is_active(GTK_WINDOW(m_window))) return;
    m_notified = true;
    // Only a session bus that is there already: never one started for us.
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    const std::string socket = runtime ? std::string(runtime) + "/bus" : "";
    if (!(address && *address) && (socket.empty() || !g_file_test(socket.c_str(), G_FILE_TEST_EXISTS)))
        return;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_dbus_connection_call(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susssasa{sv}i)", "WayfetchTote", 0u, kAppIconName, Shown(summary).c_str(),
                      "Download finished", &actions, &hints, -1),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        // The connection lives until the answer: a bus let go at once drops the call.
        +[](GObject* connection, GAsyncResult* result, gpointer) {
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, nullptr);
            if (reply) g_variant_unref(reply);
            g_object_unref(connection);
        },
        nullptr);
}

}  // namespace wf
