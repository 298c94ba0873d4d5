#include "ui/gtk/views/gtk_view.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "platform/launcher.h"
#include "ui/download_window.h"
#include "ui/gtk/views/gtk_module_state.h"
#include "ui/gtk/views/gtk_segment_bar.h"

namespace wf {

namespace {

std::string Escaped(const std::string& text) {
    gchar* e = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
    std::string out = e;
    g_free(e);
    return out;
}

std::string WithoutCr(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}

// freedesktop icon names for the state icon and the message box's icon: the theme's symbolic
// icons, drawn in the text's colour as GNOME's own dialogs show them.
const char* IconNameOf(const std::string& state) {
    static const std::map<std::string, const char*> kNames = {
        {"active", "network-receive-symbolic"},
        {"receiving", "network-receive-symbolic"},
        {"connecting", "network-transmit-symbolic"},
        {"waiting", "network-idle-symbolic"},
        {"busy", "network-idle-symbolic"},
        {"done", "emblem-ok-symbolic"},
        {"stopped", "media-playback-pause-symbolic"},
        {"error", "dialog-error-symbolic"},
        {"idle", "network-offline-symbolic"},
        {"question", "dialog-question-symbolic"},
        {"warning", "dialog-warning-symbolic"},
        {"app", "dialog-information-symbolic"},
    };
    auto it = kNames.find(state);
    return it == kNames.end() ? "dialog-information-symbolic" : it->second;
}

// The largest of the sizes icon themes draw by hand that fits the control: scaled sizes blur.
int IconPixels(int width, int height) {
    const int fits = std::min(width, height);
    for (int size : {48, 32, 24, 16})
        if (size <= fits) return size;
    return 16;
}

// The logic runs inside GTK's C callbacks here, which nothing may unwind through: whatever it
// throws ends with it, as the event loop's own handlers do.
template <typename F>
void Safely(F&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        g_warning("a window handler failed: %s", e.what());
    } catch (...) {
        g_warning("a window handler failed");
    }
}

// The download window's buttons show what they do as an icon too, and keep a name for screen
// readers when they show the icon alone (the Smaller setting empties their texts).
struct ButtonFace {
    const char* icon;
    const char* name;
};

ButtonFace DownloadButtonFace(ControlId id, const std::string& text) {
    auto starts = [&text](const char* word) { return PlainLabelOf(text).rfind(word, 0) == 0; };
    switch (id) {
        case kDlgCancel:
            return starts("Close") ? ButtonFace{"window-close-symbolic", "Close"}
                                   : ButtonFace{"process-stop-symbolic", "Cancel"};
        case kDlgOptions:
            return {"open-menu-symbolic", "Options"};
        case kDlgPause:
            if (starts("Resume")) return {"media-playback-start-symbolic", "Resume"};
            if (starts("Stop")) return {"media-playback-stop-symbolic", "Stop"};
            if (starts("Run")) return {"system-run-symbolic", "Run"};
            if (starts("View")) return {"document-open-symbolic", "View"};
            return {"media-playback-pause-symbolic", "Pause"};
        default:
            return {nullptr, nullptr};
    }
}

// The top line says "(File i of N)" while a run has several files: done with the last one only.
bool IsLastFile(const std::string& topLine) {
    const size_t at = topLine.rfind("(File ");
    int i = 0, n = 0;
    if (at == std::string::npos || std::sscanf(topLine.c_str() + at, "(File %d of %d)", &i, &n) != 2)
        return true;
    return i >= n;
}

bool IsOneLine(const ControlRect& r) {
    return r.h <= 12;
}

}  // namespace

// The icon of a file from the desktop's file types: an existing file's own (what the file manager
// shows), else the type its name suggests; the first name of it the icon theme has.
std::string FileIconName(const std::string& path) {
    const char* kDefault = "text-x-generic";
    GIcon* icon = nullptr;
    if (path.find('/') != std::string::npos && g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) {
        GFile* file = g_file_new_for_path(path.c_str());
        if (GFileInfo* info =
                g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_ICON, G_FILE_QUERY_INFO_NONE, nullptr, nullptr)) {
            if (GIcon* own = g_file_info_get_icon(info)) icon = G_ICON(g_object_ref(own));
            g_object_unref(info);
        }
        g_object_unref(file);
    }
    if (!icon) {
        gchar* base = g_path_get_basename(path.c_str());
        gchar* type = g_content_type_guess(base, nullptr, 0, nullptr);
        if (type) icon = g_content_type_get_icon(type);
        g_free(type);
        g_free(base);
    }
    std::string chosen = kDefault;
    if (icon && G_IS_THEMED_ICON(icon)) {
        GtkIconTheme* theme = gtk_icon_theme_get_default();
        for (const gchar* const* name = g_themed_icon_get_names(G_THEMED_ICON(icon)); name && *name; ++name)
            if (gtk_icon_theme_has_icon(theme, *name)) {
                chosen = *name;
                break;
            }
    }
    if (icon) g_object_unref(icon);
    return chosen;
}

std::string RunsMarkup(const std::vector<TextRun>& runs) {
    std::string out;
    for (const TextRun& run : runs) {
        std::string open, close;
        auto wrap = [&](const std::string& tag, const std::string& attrs = {}) {
            open += "<" + tag + attrs + ">";
            close = "</" + tag + ">" + close;
        };
        if (!run.link.empty()) wrap("a", " href=\"" + Escaped(run.link) + "\"");
        if (run.bold) wrap("b");
        if (run.italic) wrap("i");
        if (run.underline) wrap("u");
        if (run.colour == TextRun::Red) wrap("span", " foreground=\"#c00000\"");
        if (run.colour == TextRun::Grey) wrap("span", " foreground=\"#808080\"");
        out += open + Escaped(WithoutCr(MaskedForScreen(run.text))) + close;
    }
    return out;
}

std::string MnemonicLabel(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '&') {
            if (i + 1 < text.size() && text[i + 1] == '&') {
                out += '&';
                ++i;
            } else {
                out += '_';
            }
        } else if (c == '_') {
            out += "__";
        } else {
            out += c;
        }
    }
    return out;
}

CGtkView::CGtkView(WindowTemplate layout, Options options)
    : m_layout(std::move(layout)), m_options(std::move(options)) {
    Build();
}

CGtkView::~CGtkView() {
    if (m_menu) gtk_widget_destroy(m_menu);
    if (m_window) gtk_widget_destroy(m_window);
}

int CGtkView::Px(int units) const {
    return DialogUnitsToPixelsX(units, m_charWidth);
}

int CGtkView::Py(int units) const {
    return DialogUnitsToPixelsY(units, m_charHeight);
}

std::string CGtkView::Shown(const std::string& text) const {
    return WithoutCr(MaskedForScreen(text));
}

void CGtkView::Build() {
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(m_window);
    gtk_window_set_resizable(GTK_WINDOW(m_window), FALSE);
    gtk_window_set_position(GTK_WINDOW(m_window), GTK_WIN_POS_CENTER);
    gtk_window_set_icon_name(GTK_WINDOW(m_window), kAppIconName);
    // The dialog font's metrics make the dialog units.
    PangoContext* pango = gtk_widget_get_pango_context(m_window);
    PangoFontMetrics* metrics =
        pango_context_get_metrics(pango, pango_context_get_font_description(pango), nullptr);
    if (metrics) {
        const double w = pango_font_metrics_get_approximate_char_width(metrics) / double(PANGO_SCALE);
        const double h = (pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics)) /
                         double(PANGO_SCALE);
        if (w > 1) m_charWidth = w;
        m_digitWidth = pango_font_metrics_get_approximate_digit_width(metrics) / double(PANGO_SCALE);
        if (h > 1) m_charHeight = h;
        pango_font_metrics_unref(metrics);
    }
    m_fixed = gtk_fixed_new();
    m_bandTop = m_options.downloadWindow ? (m_options.faceSize.width > 0 ? 0 : DownloadBandTop(m_layout))
                                         : ButtonBandTop(m_layout);
    if (m_bandTop > 0 || (m_options.downloadWindow && m_options.faceSize.width == 0)) {
        // A window taller than the screen's work area (a large font, a scale of 2 on a small
        // screen) scrolls its form, and its bottom row of buttons stays below it, always in view.
        // The download window has the column whichever form it shows: its other form may need it
        // (not one whose face fills it, which was fitted to the screen already).
        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        m_scroller = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(m_scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
        // A scroll bar that is always drawn says there is more of the form below.
        gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(m_scroller), FALSE);
        gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(m_scroller), TRUE);
        gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(m_scroller), TRUE);
        gtk_container_add(GTK_CONTAINER(m_scroller), m_fixed);
        m_band = gtk_fixed_new();
        gtk_box_pack_start(GTK_BOX(column), m_scroller, TRUE, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(column), m_band, FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(m_window), column);
        gtk_widget_show(m_scroller);
        gtk_widget_show(m_band);
        gtk_widget_show(column);
    } else {
        gtk_container_add(GTK_CONTAINER(m_window), m_fixed);
    }
    int width = Px(m_layout.width), height = Py(m_layout.height);
    if (m_options.faceSize.width > 0) {
        // The face takes the whole window at the size asked for.
        width = m_options.faceSize.width;
        height = m_options.faceSize.height;
        for (ControlRect& c : m_layout.controls)
            if (c.kind == ControlKind::Face) {
                c.x = c.y = 0;
                c.w = m_layout.width * width / std::max(1, Px(m_layout.width));
                c.h = m_layout.height * height / std::max(1, Py(m_layout.height));
            }
    }
    SizeContent(width, height);
    gtk_widget_show(m_fixed);
    for (const ControlRect& c : m_layout.controls) AddWidget(c);
    m_hasFaceForm = m_options.downloadWindow && HasFaceArea(m_layout.id);
    if (m_hasFaceForm) {
        // The native form's controls are made too (the face-only layout has none of its own).
        m_faceForm = m_layout;
        m_faceFormSize = {width, height};
        m_nativeForm = m_options.faceSize.width > 0
                           ? NativeFormTemplate(m_layout.id, static_cast<int>(width * 4 / m_charWidth),
                                                static_cast<int>(height * 8 / m_charHeight))
                           : NativeFormTemplate(m_layout.id);
        for (const ControlRect& c : m_nativeForm.controls)
            if (!m_faceForm.Find(c.id)) AddWidget(c);
        UseFaceForm(false);
    }
    if (m_options.downloadWindow) CloseSegmentsRow(false);
    for (auto& [id, w] : m_widgets) {
        Widget* field = id < 0 && GTK_IS_LABEL(w.widget) ? Find(-id) : nullptr;
        if (field)
            gtk_label_set_mnemonic_widget(GTK_LABEL(w.widget), field->inner ? field->inner : field->widget);
    }

    g_signal_connect(m_window, "delete-event", G_CALLBACK(OnDelete), this);
    g_signal_connect(m_window, "realize", G_CALLBACK(OnRealize), this);
    if (m_options.downloadWindow) g_signal_connect(m_window, "configure-event", G_CALLBACK(OnConfigure), this);
    g_signal_connect(m_window, "key-press-event", G_CALLBACK(OnKey), this);
    if (m_options.downloadWindow) {
        gtk_widget_add_events(m_window, GDK_BUTTON_PRESS_MASK);
        g_signal_connect(m_window, "button-press-event", G_CALLBACK(OnButtonPress), this);
    }
}

void CGtkView::AddWidget(const ControlRect& c) {
    Widget& w = m_widgets[c.id];
    w.rect = c;
    w.tag = std::make_unique<std::pair<CGtkView*, ControlId>>(this, c.id);
    GtkWidget* widget = nullptr;
    switch (c.kind) {
        case ControlKind::Text: {
            // A field's fixed label carries the field's mnemonic.
            widget = c.id < 0 ? gtk_label_new_with_mnemonic(MnemonicLabel(c.label).c_str())
                              : gtk_label_new(c.label.c_str());
            // "File N of M" at the end of the top line's row sits at the right.
            const ControlRect* top = m_layout.Find(kDlgTopLine);
            const bool atEnd = c.id == kDlgFileOf && top && top->y == c.y;
            gtk_label_set_xalign(GTK_LABEL(widget), atEnd ? 1 : 0);
            gtk_label_set_yalign(GTK_LABEL(widget), IsOneLine(c) ? 0.5f : 0);
            // Wrapped or cut at the template's width, not at the text's natural one: a long line
            // would otherwise widen the whole window (GTK counts characters at the wider of a
            // letter and a digit).
            const int chars = std::max(1, static_cast<int>(Px(c.w) / std::max(m_charWidth, m_digitWidth)));
            gtk_label_set_max_width_chars(GTK_LABEL(widget), chars);
            if (c.id == kDlgStatusBox) {
                // A sentence: cut at its end, never inside it; two lines where the row has room.
                gtk_label_set_ellipsize(GTK_LABEL(widget), PANGO_ELLIPSIZE_END);
                if (!IsOneLine(c)) {
                    gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
                    gtk_label_set_line_wrap_mode(GTK_LABEL(widget), PANGO_WRAP_WORD);
                    gtk_label_set_lines(GTK_LABEL(widget), 2);
                }
            } else if (IsOneLine(c)) {
                gtk_label_set_ellipsize(GTK_LABEL(widget), PANGO_ELLIPSIZE_MIDDLE);
            } else {
                gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
                gtk_label_set_line_wrap_mode(GTK_LABEL(widget), PANGO_WRAP_WORD_CHAR);
            }
            g_signal_connect(widget, "activate-link", G_CALLBACK(OnLinkActivated), this);
            break;
        }
        case ControlKind::Button:
        case ControlKind::Link:
            widget = gtk_button_new_with_mnemonic(MnemonicLabel(c.label).c_str());
            if (c.kind == ControlKind::Link) gtk_button_set_relief(GTK_BUTTON(widget), GTK_RELIEF_NONE);
            w.inner = gtk_bin_get_child(GTK_BIN(widget));
            if (c.secondary) m_secondaryOf[c.secondary] = c.id;
            break;
        case ControlKind::Check:
            widget = gtk_check_button_new_with_mnemonic(MnemonicLabel(c.label).c_str());
            break;
        case ControlKind::Edit:
        case ControlKind::Password:
            widget = gtk_entry_new();
            gtk_entry_set_activates_default(GTK_ENTRY(widget), TRUE);
            gtk_entry_set_width_chars(GTK_ENTRY(widget), 1);
            if (c.kind == ControlKind::Password) {
                gtk_entry_set_visibility(GTK_ENTRY(widget), FALSE);
                gtk_entry_set_input_purpose(GTK_ENTRY(widget), GTK_INPUT_PURPOSE_PASSWORD);
            }
            break;
        case ControlKind::Choice:
            widget = gtk_combo_box_text_new();
            break;
        case ControlKind::Combo:
            widget = gtk_combo_box_text_new_with_entry();
            w.inner = gtk_bin_get_child(GTK_BIN(widget));
            gtk_entry_set_activates_default(GTK_ENTRY(w.inner), TRUE);
            gtk_entry_set_width_chars(GTK_ENTRY(w.inner), 1);
            break;
        case ControlKind::Progress:
            widget = gtk_progress_bar_new();
            break;
        case ControlKind::Segments:
            widget = gtk_drawing_area_new();
            g_signal_connect(widget, "draw", G_CALLBACK(OnDrawSegments), w.tag.get());
            break;
        case ControlKind::Group:
            widget = gtk_frame_new(c.label.c_str());
            break;
        case ControlKind::Face:
            // An empty frame: the face view goes inside.
            widget = gtk_frame_new(nullptr);
            gtk_frame_set_shadow_type(GTK_FRAME(widget), GTK_SHADOW_ETCHED_IN);
            break;
        case ControlKind::Picture: {
            if (GdkPixbuf* picture = WizardPicturePixbuf()) {
                // The publisher's picture, scaled to fit its place with its proportions kept, as a
                // flat button: a click on it opens the publisher's page.
                const int pw = gdk_pixbuf_get_width(picture), ph = gdk_pixbuf_get_height(picture);
                const double scale = std::min(static_cast<double>(Px(c.w)) / pw, static_cast<double>(Py(c.h)) / ph);
                GdkPixbuf* scaled = gdk_pixbuf_scale_simple(
                    picture, std::max(1, static_cast<int>(pw * scale)), std::max(1, static_cast<int>(ph * scale)),
                    GDK_INTERP_BILINEAR);
                widget = gtk_button_new();
                gtk_button_set_relief(GTK_BUTTON(widget), GTK_RELIEF_NONE);
                gtk_widget_set_focus_on_click(widget, FALSE);
                GtkCssProvider* css = gtk_css_provider_new();
                gtk_css_provider_load_from_data(
                    css, "button{padding:0;border-width:0;min-width:0;min-height:0;margin:0;}", -1, nullptr);
                gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
                g_object_unref(css);
                w.inner = gtk_image_new_from_pixbuf(scaled);
                if (scaled) g_object_unref(scaled);
                gtk_button_set_image(GTK_BUTTON(widget), w.inner);
                gtk_button_set_always_show_image(GTK_BUTTON(widget), TRUE);
                gtk_widget_set_tooltip_text(widget, nullptr);
                g_signal_connect(widget, "realize", G_CALLBACK(OnPictureRealized), nullptr);
                break;
            }
            // Without the publisher's picture, the program's icon.
            widget = gtk_frame_new(nullptr);
            gtk_frame_set_shadow_type(GTK_FRAME(widget), GTK_SHADOW_ETCHED_IN);
            w.inner = gtk_image_new_from_icon_name(kAppIconName, GTK_ICON_SIZE_DIALOG);
            gtk_image_set_pixel_size(GTK_IMAGE(w.inner), std::min(Px(c.w), Py(c.h)) * 2 / 3);
            gtk_container_add(GTK_CONTAINER(widget), w.inner);
            gtk_widget_show(w.inner);
            break;
        }
        case ControlKind::Icon:
            widget = gtk_image_new_from_icon_name(IconNameOf(c.label), GTK_ICON_SIZE_BUTTON);
            gtk_image_set_pixel_size(GTK_IMAGE(widget), IconPixels(Px(c.w), Py(c.h)));
            gtk_widget_set_halign(widget, GTK_ALIGN_START);
            break;
        case ControlKind::TextArea: {
            widget = gtk_scrolled_window_new(nullptr, nullptr);
            w.inner = gtk_text_view_new();
            gtk_text_view_set_editable(GTK_TEXT_VIEW(w.inner), FALSE);
            gtk_text_view_set_monospace(GTK_TEXT_VIEW(w.inner), TRUE);
            gtk_container_add(GTK_CONTAINER(widget), w.inner);
            gtk_widget_show(w.inner);
            break;
        }
    }
    w.widget = widget;
    if (c.kind == ControlKind::Face && m_layout.id == 162) {
        gtk_widget_set_size_request(widget, kBannerFaceWidth, kBannerFaceHeight);
        gtk_fixed_put(GTK_FIXED(m_fixed), widget, (Px(m_layout.width) - kBannerFaceWidth) / 2,
                      kBannerFaceTop);
    } else {
        gtk_widget_set_size_request(widget, Px(c.w), Py(c.h));
        if (InBand(c)) {
            gtk_fixed_put(GTK_FIXED(m_band), widget, Px(c.x), Py(c.y) - Py(m_bandTop));
        } else {
            gtk_fixed_put(GTK_FIXED(m_fixed), widget, Px(c.x), Py(c.y));
        }
    }
    // Every control has a name for screen readers: its label, else its role in the window.
    AtkObject* a11y = gtk_widget_get_accessible(widget);
    if (a11y && !c.label.empty()) atk_object_set_name(a11y, PlainLabelOf(c.label).c_str());
    Connect(w);
    // The segment bar and the connections beside it show once a download is segmented.
    const bool withBar = c.kind == ControlKind::Segments || (c.id == kDlgConnections && m_options.downloadWindow);
    if (!withBar || c.id < 0) gtk_widget_show(widget);
    if (c.kind == ControlKind::Segments) CViewState::Show(c.id, false);  // shown when asked for
}

void CGtkView::Connect(Widget& w) {
    gpointer tag = w.tag.get();
    switch (w.rect.kind) {
        case ControlKind::Button:
        case ControlKind::Link:
            g_signal_connect(w.widget, "clicked", G_CALLBACK(OnClicked), tag);
            break;
        case ControlKind::Picture:
            if (GTK_IS_BUTTON(w.widget)) g_signal_connect(w.widget, "clicked", G_CALLBACK(OnClicked), tag);
            break;
        case ControlKind::Check:
            g_signal_connect(w.widget, "toggled", G_CALLBACK(OnToggled), tag);
            break;
        case ControlKind::Edit:
        case ControlKind::Password:
            g_signal_connect(w.widget, "changed", G_CALLBACK(OnChanged), tag);
            break;
        case ControlKind::Combo:
            g_signal_connect(w.inner, "changed", G_CALLBACK(OnChanged), tag);
            break;
        case ControlKind::Choice:
            g_signal_connect(w.widget, "changed", G_CALLBACK(OnComboChanged), tag);
            break;
        default:
            break;
    }
}

CGtkView::Widget* CGtkView::Find(ControlId id) {
    auto it = m_widgets.find(id);
    return it == m_widgets.end() ? nullptr : &it->second;
}

const CGtkView::Widget* CGtkView::Find(ControlId id) const {
    auto it = m_widgets.find(id);
    return it == m_widgets.end() ? nullptr : &it->second;
}

void CGtkView::UseFaceForm(bool face) {
    if (!m_hasFaceForm || m_native == !face) return;
    m_native = !face;
    m_layout = face ? m_faceForm : m_nativeForm;
    // A face that fills the whole window has no row of buttons under it.
    m_bandTop = face && m_options.faceSize.width > 0 ? 0 : DownloadBandTop(m_layout);
    for (auto& [id, w] : m_widgets) {
        const ControlRect* r = m_layout.Find(id);
        if (!r) {
            gtk_widget_hide(w.widget);
            continue;
        }
        w.rect = *r;
        if (r->kind == ControlKind::Face && m_layout.id == 162) continue;  // the banner keeps its place
        gtk_widget_set_size_request(w.widget, Px(r->w), Py(r->h));
        Place(w, Px(r->x), Py(r->y));
        if (r->kind == ControlKind::Face || r->kind == ControlKind::Picture) {
            gtk_widget_show(w.widget);
        } else {
            gtk_widget_set_visible(w.widget, IsVisible(id));
        }
    }
    if (face) {
        SizeContent(m_faceFormSize.width, m_faceFormSize.height);
    } else {
        SizeContent(Px(m_layout.width), Py(m_layout.height));
    }
    CloseSegmentsRow(IsVisible(kDlgSegments));
    for (ControlId id : {kDlgCancel, kDlgPause, kDlgOptions}) UpdateButton(id);
    if (!Runs(kDlgPoweredBy).empty()) SetRuns(kDlgPoweredBy, Runs(kDlgPoweredBy));
}

// The top of a dialog's bottom row of buttons (dialog units), 0 when it has none.
int CGtkView::ButtonBandTop(const WindowTemplate& t) {
    int top = 0;
    for (const ControlRect& c : t.controls)
        if (c.kind == ControlKind::Button && c.y + c.h >= t.height - 8 && (!top || c.y < top)) top = c.y;
    return top > 0 ? top - 3 : 0;
}

// The top of the download window's bottom band (dialog units), 0 when it has no buttons: the row
// of the Pause button with whatever shares it (the rows beside buttons stacked at the right), and
// the "Powered by" line under it.
int CGtkView::DownloadBandTop(const WindowTemplate& t) {
    const ControlRect* pause = t.Find(kDlgPause);
    if (!pause) return 0;
    int top = pause->y;
    for (const ControlRect& c : t.controls)
        if (c.kind != ControlKind::Face && c.kind != ControlKind::Picture && c.kind != ControlKind::Group &&
            c.y + c.h > pause->y && c.y < top)
            top = c.y;
    return std::max(1, top - 3);
}

bool CGtkView::InBand(const ControlRect& r) const {
    return m_band && m_bandTop > 0 && r.y >= m_bandTop;
}

// Moves a widget to (x, y) in window pixels, in whichever part of the window holds it: the
// download window's two forms draw the band at different heights, so a widget may change part.
void CGtkView::Place(Widget& w, int x, int y) {
    const bool inBand = InBand(w.rect);
    GtkWidget* part = inBand ? m_band : m_fixed;
    if (GtkWidget* parent = gtk_widget_get_parent(w.widget); parent && parent != part) {
        g_object_ref(w.widget);
        gtk_container_remove(GTK_CONTAINER(parent), w.widget);
        gtk_fixed_put(GTK_FIXED(part), w.widget, 0, 0);
        g_object_unref(w.widget);
    }
    if (inBand) {
        gtk_fixed_move(GTK_FIXED(m_band), w.widget, x, y - Py(m_bandTop) - m_grownBy);
    } else {
        gtk_fixed_move(GTK_FIXED(m_fixed), w.widget, x, y);
    }
}

// The window's content is width x height pixels: the form, and the button row under it. The form
// scrolls where the screen's work area cannot hold the whole window.
void CGtkView::SizeContent(int width, int height) {
    if (!m_band) {
        gtk_widget_set_size_request(m_fixed, width, height);
        return;
    }
    const int form = m_bandTop > 0 ? Py(m_bandTop) + m_grownBy : height;
    const int band = std::max(0, height - form);
    gtk_widget_set_size_request(m_fixed, width, form);
    gtk_widget_set_size_request(m_band, width, band);
    int room = -1;
    // A face that fills the window (no band) was already fitted to the screen.
    if (GdkDisplay* display = m_bandTop > 0 ? gdk_display_get_default() : nullptr) {
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        if (!monitor) monitor = gdk_display_get_monitor(display, 0);
        if (monitor) {
            GdkRectangle area;
            gdk_monitor_get_workarea(monitor, &area);
            // Room for the window manager's title bar above the window.
            room = area.height - band - kTitleBarAllowance;
        }
    }
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(m_scroller),
                                               room > 0 && room < form ? std::max(room, Py(24)) : -1);
    gtk_widget_set_size_request(m_scroller, -1, room > 0 && room < form ? std::max(room, Py(24)) : -1);
}

GtkWidget* CGtkView::FaceArea() const {
    const Widget* w = Find(1022);
    return w ? w->widget : nullptr;
}

// ---- the logic's changes ----

void CGtkView::SetTitle(const std::string& title) {
    CViewState::SetTitle(title);
    gtk_window_set_title(GTK_WINDOW(m_window), Shown(title).c_str());
}

void CGtkView::SetText(ControlId id, const std::string& text) {
    const bool changed = Text(id) != text;
    CViewState::SetText(id, text);
    if (!changed && Find(id)) return;
    UpdateText(id);
    if (auto it = m_secondaryOf.find(id); it != m_secondaryOf.end()) UpdateButton(it->second);
    if (m_options.downloadWindow && id == kDlgFinishedFile) {
        UpdateButton(kDlgPause);
        UpdateText(kDlgStateIcon);
    }
    if (m_options.downloadWindow && id == kDlgStateIcon && text == "done" && IsLastFile(Text(kDlgTopLine)))
        Notify(Title());
}

void CGtkView::UpdateText(ControlId id) {
    Widget* w = Find(id);
    if (!w) return;
    ++m_updating;
    const std::string& text = Text(id);
    switch (w->rect.kind) {
        case ControlKind::Text:
            if (Runs(id).empty()) gtk_label_set_text(GTK_LABEL(w->widget), Shown(text).c_str());
            if (id == m_options.growId) Grow();
            break;
        case ControlKind::Button:
        case ControlKind::Link:
            UpdateButton(id);
            break;
        case ControlKind::Check:
            gtk_button_set_label(GTK_BUTTON(w->widget), MnemonicLabel(text).c_str());
            break;
        case ControlKind::Edit:
        case ControlKind::Password:
            if (text != gtk_entry_get_text(GTK_ENTRY(w->widget)))
                gtk_entry_set_text(GTK_ENTRY(w->widget), text.c_str());
            break;
        case ControlKind::Combo:
            if (text != gtk_entry_get_text(GTK_ENTRY(w->inner)))
                gtk_entry_set_text(GTK_ENTRY(w->inner), text.c_str());
            break;
        case ControlKind::Icon:
            // A finished download shows its file's own icon.
            if (id == kDlgStateIcon && text == "done" && !Text(kDlgFinishedFile).empty()) {
                gtk_image_set_from_icon_name(GTK_IMAGE(w->widget), FileIconName(Text(kDlgFinishedFile)).c_str(),
                                             GTK_ICON_SIZE_BUTTON);
            } else {
                gtk_image_set_from_icon_name(GTK_IMAGE(w->widget), IconNameOf(text), GTK_ICON_SIZE_BUTTON);
            }
            gtk_image_set_pixel_size(GTK_IMAGE(w->widget), IconPixels(Px(w->rect.w), Py(w->rect.h)));
            gtk_widget_set_tooltip_text(w->widget, text.c_str());
            break;
        case ControlKind::TextArea: {
            GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(w->inner));
            GtkTextIter start, end;
            gtk_text_buffer_get_bounds(buffer, &start, &end);
            gchar* old = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
            const std::string shown = Shown(text);
            const std::string before = old;
            g_free(old);
            if (shown.compare(0, before.size(), before) == 0) {
                // A live feed grows at its end: only the new part goes in, and the view follows it.
                gtk_text_buffer_insert(buffer, &end, shown.c_str() + before.size(),
                                       static_cast<gint>(shown.size() - before.size()));
            } else {
                gtk_text_buffer_set_text(buffer, shown.c_str(), static_cast<gint>(shown.size()));
            }
            gtk_text_buffer_get_end_iter(buffer, &end);
            GtkTextMark* mark = gtk_text_buffer_create_mark(buffer, nullptr, &end, FALSE);
            gtk_text_view_scroll_mark_onscreen(GTK_TEXT_VIEW(w->inner), mark);
            gtk_text_buffer_delete_mark(buffer, mark);
            break;
        }
        default:
            break;
    }
    --m_updating;
}

void CGtkView::UpdateButton(ControlId id) {
    Widget* w = Find(id);
    if (!w) return;
    std::string label = Text(id).empty() && !w->rect.label.empty() ? w->rect.label : Text(id);
    // The message box's buttons answer the first letter of their label: GTK underlines it.
    if (m_options.keyBase && !label.empty() && label.find('&') == std::string::npos) label = "&" + label;
    if (w->rect.secondary && !Text(w->rect.secondary).empty()) label += "  " + Text(w->rect.secondary);
    gtk_button_set_label(GTK_BUTTON(w->widget), MnemonicLabel(Shown(label)).c_str());
    gtk_button_set_use_underline(GTK_BUTTON(w->widget), TRUE);
    std::string name = PlainLabelOf(label);
    if (m_options.downloadWindow && !m_options.plainButtons) {
        const ButtonFace face = DownloadButtonFace(id, Text(id));
        if (face.icon) {
            // Run... and View... show the finished file's own icon.
            const bool opensFile = id == kDlgPause && !Text(kDlgFinishedFile).empty() &&
                                   (std::string(face.name) == "Run" || std::string(face.name) == "View");
            GtkWidget* image = gtk_image_new_from_icon_name(
                opensFile ? FileIconName(Text(kDlgFinishedFile)).c_str() : face.icon, GTK_ICON_SIZE_BUTTON);
            // The face file's text offset runs from the picture's left edge to the text; GTK's
            // own spacing is what the usual offset gives.
            const int gap = TextGap(id);
            if (gap > 0 && !PlainLabelOf(Text(id)).empty()) {
                gint spacing = 0;
                gtk_widget_style_get(w->widget, "image-spacing", &spacing, nullptr);
                int iconW = 16, iconH = 16;
                gtk_icon_size_lookup(GTK_ICON_SIZE_BUTTON, &iconW, &iconH);
                gtk_widget_set_margin_end(image, std::clamp(gap - iconW - std::max(spacing, 4), 0, 64));
            }
            gtk_button_set_image(GTK_BUTTON(w->widget), image);
            gtk_button_set_always_show_image(GTK_BUTTON(w->widget), TRUE);
            if (PlainLabelOf(Text(id)).empty()) name = face.name;
        }
    }
    w->inner = gtk_bin_get_child(GTK_BIN(w->widget));
    if (AtkObject* a11y = gtk_widget_get_accessible(w->widget)) atk_object_set_name(a11y, name.c_str());
    if (m_options.downloadWindow) FitButtons();
}

void CGtkView::SetRuns(ControlId id, const std::vector<TextRun>& runs) {
    CViewState::SetRuns(id, runs);
    Widget* w = Find(id);
    if (!w || w->rect.kind != ControlKind::Text) return;
    if (runs.empty()) {
        gtk_label_set_text(GTK_LABEL(w->widget), Shown(Text(id)).c_str());
    } else {
        // A line lower than a text row (the "Powered by" link) in the small font.
        const bool small = w->rect.h < 8;
        const std::string markup = RunsMarkup(runs);
        gtk_label_set_markup(GTK_LABEL(w->widget),
                             (small ? "<small>" + markup + "</small>" : markup).c_str());
        if (small) {
            // As wide as its text (up to the template's width), on the window's bottom edge.
            gtk_widget_set_size_request(w->widget, -1, -1);
            int minW = 0, naturalW = 0, minH = 0, naturalH = 0;
            gtk_widget_get_preferred_width(w->widget, &minW, &naturalW);
            gtk_widget_get_preferred_height(w->widget, &minH, &naturalH);
            gtk_widget_set_size_request(w->widget, std::min(naturalW, Px(w->rect.w)), naturalH);
            Place(*w, Px(w->rect.x), Py(m_layout.height) + m_grownBy - naturalH - 1);
        }
    }
    if (id == m_options.growId) Grow();
}

// The message grows its text area to fit (at the template's width), and moves what is below.
void CGtkView::Grow() {
    Widget* w = Find(m_options.growId);
    if (!w) return;
    PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(w->widget));
    pango_layout_set_width(layout, Px(w->rect.w) * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    int textW = 0, textH = 0;
    pango_layout_get_pixel_size(layout, &textW, &textH);
    const int grow = std::max(0, textH + 4 - Py(w->rect.h)) - m_grownBy;
    if (grow == 0) return;
    m_grownBy += grow;
    gtk_widget_set_size_request(w->widget, Px(w->rect.w), Py(w->rect.h) + m_grownBy);
    for (auto& [id, other] : m_widgets) {
        if (other.rect.y <= w->rect.y + w->rect.h - 1) continue;
        Place(other, Px(other.rect.x), Py(other.rect.y) + m_grownBy);
    }
    SizeContent(Px(m_layout.width), Py(m_layout.height) + m_grownBy);
}

void CGtkView::SetPercent(ControlId id, int percent) {
    CViewState::SetPercent(id, percent);
    Widget* w = Find(id);
    if (w && w->rect.kind == ControlKind::Progress)
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w->widget), std::clamp(percent, 0, 100) / 100.0);
}

void CGtkView::SetSegments(ControlId id, const std::vector<SegmentCell>& cells) {
    if (Segments(id) == cells) return;  // redrawn on a change only
    CViewState::SetSegments(id, cells);
    if (Widget* w = Find(id)) gtk_widget_queue_draw(w->widget);
}

void CGtkView::Enable(ControlId id, bool enabled) {
    CViewState::Enable(id, enabled);
    if (id == m_options.closeBoxId && id) gtk_window_set_deletable(GTK_WINDOW(m_window), enabled);
    if (Widget* w = Find(id)) gtk_widget_set_sensitive(w->widget, enabled);
}

void CGtkView::Show(ControlId id, bool visible) {
    const bool changed = IsVisible(id) != visible;
    CViewState::Show(id, visible);
    if (Widget* w = Find(id)) gtk_widget_set_visible(w->widget, visible);
    if (id == kDlgSegments && m_options.downloadWindow) {
        if (Widget* connections = Find(kDlgConnections)) gtk_widget_set_visible(connections->widget, visible);
        if (changed) CloseSegmentsRow(visible);
    }
    // A field's fixed label comes and goes with it.
    if (Widget* label = Find(-id)) gtk_widget_set_visible(label->widget, visible);
}

void CGtkView::SetCheck(ControlId id, bool checked) {
    CViewState::SetCheck(id, checked);
    Widget* w = Find(id);
    if (!w || w->rect.kind != ControlKind::Check) return;
    ++m_updating;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w->widget), checked);
    --m_updating;
}

void CGtkView::SetItems(ControlId id, const std::vector<std::string>& items) {
    CViewState::SetItems(id, items);
    Widget* w = Find(id);
    if (!w || (w->rect.kind != ControlKind::Choice && w->rect.kind != ControlKind::Combo)) return;
    ++m_updating;
    const std::string text = Text(id);
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(w->widget));
    for (const std::string& item : items)
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(w->widget), Shown(item).c_str());
    if (w->rect.kind == ControlKind::Choice) {
        gtk_combo_box_set_active(GTK_COMBO_BOX(w->widget), Selection(id));
    } else {
        gtk_entry_set_text(GTK_ENTRY(w->inner), text.c_str());
    }
    --m_updating;
}

void CGtkView::Select(ControlId id, int index) {
    CViewState::Select(id, index);
    Widget* w = Find(id);
    if (!w || w->rect.kind != ControlKind::Choice) return;
    ++m_updating;
    gtk_combo_box_set_active(GTK_COMBO_BOX(w->widget), index);
    --m_updating;
}

void CGtkView::SetDefaultButton(ControlId id) {
    CViewState::SetDefaultButton(id);
    Widget* w = Find(id);
    if (!w) return;
    gtk_widget_set_can_default(w->widget, TRUE);
    gtk_window_set_default(GTK_WINDOW(m_window), w->widget);
}

void CGtkView::SetFocus(ControlId id) {
    CViewState::SetFocus(id);
    if (Widget* w = Find(id))
        gtk_widget_grab_focus(w->inner && GTK_IS_ENTRY(w->inner) ? w->inner : w->widget);
}

void CGtkView::Open() {
    CViewState::Open();
    if (m_options.keyBase) CentreButtons();
    if (m_options.downloadWindow) FitButtons();
    gtk_widget_show(m_window);
    gtk_window_present(GTK_WINDOW(m_window));
}

// The message box's buttons that are shown, in GNOME's order: at the right of the bottom row, the
// first (affirmative) button last, where GNOME's dialogs have it.
void CGtkView::CentreButtons() {
    std::vector<Widget*> shown;
    for (auto& [id, w] : m_widgets)
        if (w.rect.kind == ControlKind::Button && IsVisible(id)) shown.push_back(&w);
    if (shown.empty()) return;
    constexpr int kGap = 4;
    int x = m_layout.width - 7;
    for (Widget* w : shown) {
        x -= w->rect.w;
        Place(*w, Px(x), Py(w->rect.y) + m_grownBy);
        x -= kGap;
    }
}

void CGtkView::Close() {
    CViewState::Close();
    if (m_menu) gtk_menu_popdown(GTK_MENU(m_menu));
    gtk_widget_hide(m_window);
}

// ---- the user's actions ----

void CGtkView::Command(ControlId id) {
    if (m_updating) return;
    if (id == -1001) {  // the folder dialog's Browse: the desktop's own chooser fills the field
        std::string chosen;
        if (ChooseFolder(GTK_WINDOW(m_window), Text(1001), chosen)) TypeInto(1001, chosen);
        return;
    }
    if (id < 0 || !Listener()) return;
    Safely([&] { Listener()->OnCommand(id); });
}

void CGtkView::Edited(ControlId id) {
    if (!m_updating && Listener()) Safely([&] { Listener()->OnEdited(id); });
}

void CGtkView::OnPictureRealized(GtkWidget* widget, gpointer) {
    // The hand over the picture: it is a link.
    GdkWindow* window = gtk_button_get_event_window(GTK_BUTTON(widget));
    if (!window) return;
    GdkCursor* hand = gdk_cursor_new_for_display(gtk_widget_get_display(widget), GDK_HAND2);
    gdk_window_set_cursor(window, hand);
    if (hand) g_object_unref(hand);
}

void CGtkView::OnClicked(GtkButton*, gpointer tag) {
    auto* t = static_cast<std::pair<CGtkView*, ControlId>*>(tag);
    t->first->Command(t->second);
}

void CGtkView::OnToggled(GtkToggleButton* button, gpointer tag) {
    auto* t = static_cast<std::pair<CGtkView*, ControlId>*>(tag);
    if (t->first->m_updating) return;
    t->first->CViewState::SetCheck(t->second, gtk_toggle_button_get_active(button));
    t->first->Edited(t->second);
}

void CGtkView::OnChanged(GtkEditable* editable, gpointer tag) {
    auto* t = static_cast<std::pair<CGtkView*, ControlId>*>(tag);
    if (t->first->m_updating) return;
    t->first->CViewState::SetText(t->second, gtk_entry_get_text(GTK_ENTRY(editable)));
    t->first->Edited(t->second);
}

void CGtkView::OnComboChanged(GtkComboBox* combo, gpointer tag) {
    auto* t = static_cast<std::pair<CGtkView*, ControlId>*>(tag);
    if (t->first->m_updating) return;
    t->first->CViewState::Select(t->second, gtk_combo_box_get_active(combo));
    t->first->Edited(t->second);
}

gboolean CGtkView::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* view = static_cast<CGtkView*>(self);
    const ControlId box = view->m_options.closeBoxId;
    if (box && !view->IsEnabled(box)) return TRUE;
    if (view->Listener()) Safely([&] { view->Listener()->OnCloseRequest(); });
    return TRUE;  // the logic closes the window when it wants to
}

gboolean CGtkView::OnKey(GtkWidget* window, GdkEventKey* event, gpointer self) {
    auto* view = static_cast<CGtkView*>(self);
    const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
    const guint key = gdk_keyval_to_lower(event->keyval);
    if (view->m_options.keyBase) {
        // The message box answers its own letters, Enter and Escape.
        int ch = 0;
        if (key == GDK_KEY_Return || key == GDK_KEY_KP_Enter)
            ch = '\r';
        else if (key == GDK_KEY_Escape)
            ch = 27;
        else if (mods == 0 && key < 128 && g_ascii_isalnum(static_cast<gchar>(key)))
            ch = static_cast<int>(key);
        if (ch && view->Listener()) {
            Safely([&] { view->Listener()->OnCommand(view->m_options.keyBase + ch); });
            return TRUE;
        }
        return FALSE;
    }
    if (key == GDK_KEY_F1 && mods == 0 && view->m_options.helpCommand) {
        view->Command(view->m_options.helpCommand);
        return TRUE;
    }
    if (key == GDK_KEY_Escape && mods == 0) {
        if (view->Listener()) Safely([&] { view->Listener()->OnCloseRequest(); });
        return TRUE;
    }
    if (view->m_options.downloadWindow) {
        // The window's accelerators: Alt+C Cancel, Alt+O Options, Ctrl+P, Alt+R, Alt+S, Alt+V Pause.
        ControlId id = 0;
        if (mods == GDK_MOD1_MASK && key == GDK_KEY_c) id = kDlgCancel;
        if (mods == GDK_MOD1_MASK && key == GDK_KEY_o) id = kDlgOptions;
        if ((mods == GDK_CONTROL_MASK && key == GDK_KEY_p) ||
            (mods == GDK_MOD1_MASK && (key == GDK_KEY_r || key == GDK_KEY_s || key == GDK_KEY_v)))
            id = kDlgPause;
        if (id && view->IsEnabled(id) && view->IsVisible(id)) {
            view->Command(id);
            return TRUE;
        }
    }
    (void)window;
    return FALSE;
}

gboolean CGtkView::OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* view = static_cast<CGtkView*>(self);
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_SECONDARY) return FALSE;
    if (view->m_options.systemMenu.empty()) return FALSE;
    // The window's own entries (debug text, About) where a system menu would have them.
    view->ShowMenu(0, view->m_options.systemMenu);
    return TRUE;
}

gboolean CGtkView::OnLinkActivated(GtkLabel*, gchar* uri, gpointer self) {
    auto* view = static_cast<CGtkView*>(self);
    if (view->Listener() && uri) Safely([&] { view->Listener()->OnLink(uri); });
    return TRUE;  // the logic opens it
}

gboolean CGtkView::OnDrawSegments(GtkWidget* widget, cairo_t* cr, gpointer tag) {
    auto* t = static_cast<std::pair<CGtkView*, ControlId>*>(tag);
    DrawSegmentBar(widget, cr, t->first->Segments(t->second));
    return TRUE;
}

}  // namespace wf
