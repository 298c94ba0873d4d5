// The window module's one exported symbol and the table it fills (ui/gtk/gtk_module.h).
#include <gtk/gtk.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/launcher.h"
#include "ui/dialog_views.h"
#include "ui/gtk/gtk_module.h"
#include "ui/gtk/views/gtk_module_state.h"
#include "ui/gtk/views/gtk_view.h"
#include "ui/gtk/views/webkit_face_view.h"
#include "ui/message_box.h"
#include "ui/proxy_dialog.h"
#include "ui/window_layout.h"

namespace wf {

namespace {

const WfGtkHost* g_host = nullptr;

void Copy(const std::string& text, char* out, size_t size) {
    if (!size) return;
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

int Open(const WfGtkHost* host, char* why, size_t whySize) {
    SetModuleHost(host);
    // GTK must not take the process's locale or its stop signals; our own loop drives everything.
    gtk_disable_setlocale();
    g_set_prgname(kAppWindowClass);  // the windows' class, as the launcher names it
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("WAYLAND_DISPLAY");
        if (!display || !*display) display = g_getenv("DISPLAY");
        Copy(
            std::string("GTK could not open the display ") + (display && *display ? display : "(none named)"),
            why, whySize);
        return 1;
    }
    gtk_window_set_default_icon_name(kAppIconName);
    return 0;
}

// GTK's sources and the program's loop waited for together, then GTK's ready work run.
int Wait(int pollFd, int waitMs) {
    GMainContext* context = g_main_context_default();
    if (!g_main_context_acquire(context)) {
        GPollFD only{pollFd, G_IO_IN, 0};
        g_poll(&only, 1, waitMs);
        return 0;
    }
    gint priority = 0;
    g_main_context_prepare(context, &priority);
    std::vector<GPollFD> fds(16);
    gint timeout = -1;
    gint n;
    while ((n = g_main_context_query(context, priority, &timeout, fds.data(),
                                     static_cast<gint>(fds.size()))) > static_cast<gint>(fds.size()))
        fds.resize(static_cast<size_t>(n));
    fds.resize(static_cast<size_t>(n));
    fds.push_back({pollFd, G_IO_IN, 0});
    gint wait = waitMs;
    if (timeout >= 0 && (wait < 0 || timeout < wait)) wait = timeout;
    g_poll(fds.data(), static_cast<guint>(fds.size()), wait);
    fds.pop_back();
    int did = 0;
    if (g_main_context_check(context, priority, fds.data(), n)) {
        g_main_context_dispatch(context);
        did = 1;
    }
    g_main_context_release(context);
    return did;
}

// The work area of the monitor the windows go to (0 x 0 when GDK does not say).
PixelSize WorkArea() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return {};
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    return {area.width, area.height};
}

CViewState* DownloadView(const WfGtkLayout* layout, const WfGtkMenuEntry* menu, int entries) {
    CGtkView::Options options;
    options.downloadWindow = true;
    options.plainButtons = layout->plainButtons != 0;
    for (int i = 0; i < entries; ++i)
        options.systemMenu.push_back({menu[i].id, menu[i].text ? menu[i].text : ""});
    if (layout->window == 169) {
        const PixelSize area = WorkArea();
        options.faceSize = ClampFaceSize(layout->faceWidth, layout->faceHeight, area.width, area.height);
    }
    return new CGtkView(DownloadTemplate(layout->window), std::move(options));
}

CViewState* DialogView(int kind, int templateId) {
    const auto k = static_cast<DialogKind>(kind);
    CGtkView::Options options;
    if (k == DialogKind::Proxy) options.helpCommand = kProxyHelp;
    return new CGtkView(DialogTemplate(k, templateId), std::move(options));
}

GdkPixbuf* g_picture = nullptr;

// The largest picture decoded: far more than a picture column shows, and a bounded amount of memory.
constexpr int kMaxPictureSide = 2048;

int SetPicture(const unsigned char* png, size_t size, char* why, size_t whySize) {
    if (!png || !size) {  // no picture from now on
        if (g_picture) g_object_unref(g_picture);
        g_picture = nullptr;
        return 0;
    }
    // A file cut short may still decode into part of a picture: it must end with its end chunk.
    static const unsigned char kEnd[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    if (size < sizeof kEnd || std::memcmp(png + size - sizeof kEnd, kEnd, sizeof kEnd) != 0) {
        Copy("the PNG file is cut short or damaged", why, whySize);
        return 1;
    }
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
    if (!loader) {
        Copy(std::string("no PNG decoder (") + (error ? error->message : "?") + ")", why, whySize);
        if (error) g_error_free(error);
        return 1;
    }
    bool tooLarge = false;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, gint w, gint h, gpointer big) {
                         if (w > kMaxPictureSide || h > kMaxPictureSide) {
                             *static_cast<bool*>(big) = true;
                             gdk_pixbuf_loader_set_size(l, 1, 1);
                         }
                     }),
                     &tooLarge);
    const bool written = gdk_pixbuf_loader_write(loader, png, size, &error) != FALSE;
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr) != FALSE;
    GdkPixbuf* pixbuf = written && closed && !tooLarge ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    std::string problem;
    if (tooLarge) {
        problem = "larger than " + std::to_string(kMaxPictureSide) + " pixels a side";
    } else if (!pixbuf) {
        problem = error ? error->message : "the PNG data is damaged";
    }
    if (error) g_error_free(error);
    if (pixbuf) {
        if (g_picture) g_object_unref(g_picture);
        g_picture = GDK_PIXBUF(g_object_ref(pixbuf));
    }
    g_object_unref(loader);
    if (!pixbuf) {
        Copy(problem, why, whySize);
        return 1;
    }
    return 0;
}

CViewState* MessageBoxView() {
    CGtkView::Options options;
    options.keyBase = kMsgBoxKey;
    options.closeBoxId = kMsgBoxCloseBox;
    options.growId = kMsgBoxText;
    return new CGtkView(MessageBoxTemplate(), std::move(options));
}

int ChooseSave(const char* initial, char* out, size_t outSize) {
    std::string chosen;
    if (!ChooseSaveFile(nullptr, initial ? initial : "", chosen)) return 1;
    Copy(chosen, out, outSize);
    return 0;
}

CGtkView* AsGtk(CViewState* view) {
    return dynamic_cast<CGtkView*>(view);
}

int WidgetInfo(CViewState* view, int id, WfGtkWidgetInfo* info) {
    CGtkView* v = AsGtk(view);
    return v && v->Info(id, *info) ? 0 : 1;
}

int Click(CViewState* view, int id) {
    CGtkView* v = AsGtk(view);
    return v && v->ClickWidget(id) ? 0 : 1;
}

int Type(CViewState* view, int id, const char* text) {
    CGtkView* v = AsGtk(view);
    return v && v->TypeInto(id, text ? text : "") ? 0 : 1;
}

int Key(CViewState* view, unsigned keyval, unsigned modifiers) {
    CGtkView* v = AsGtk(view);
    return v && v->PressKey(keyval, modifiers) ? 0 : 1;
}

int ChooseMenu(CViewState* view, int id) {
    CGtkView* v = AsGtk(view);
    return v && v->PickMenuEntry(id) ? 0 : 1;
}

int Screenshot(CViewState* view, const char* path, int* width, int* height) {
    CGtkView* v = AsGtk(view);
    return v && v->Screenshot(path, *width, *height) ? 0 : 1;
}

IFaceView* FaceView(CViewState* view, char* why, size_t whySize) {
    CGtkView* v = AsGtk(view);
    std::string reason = "not a window of this module";
    IFaceView* face = v ? CreateWebFaceView(*v, reason) : nullptr;
    if (!face) Copy(reason, why, whySize);
    if (face) v->UseFaceForm(true);
    return face;
}

int FaceEval(IFaceView* face, const char* script, char* out, size_t outSize, int timeoutMs) {
    std::string value;
    if (!EvaluateInFace(face, script ? script : "", value, timeoutMs)) return 1;
    Copy(value, out, outSize);
    return 0;
}

int FaceRect(IFaceView* face, int* x, int* y, int* width, int* height) {
    return FaceScreenRect(face, *x, *y, *width, *height) ? 0 : 1;
}

int WindowInfo(CViewState* view, WfGtkWindowInfo* info) {
    CGtkView* v = AsGtk(view);
    return v && v->WindowFacts(*info) ? 0 : 1;
}

void Settle() {
    // Layout and drawing come on the frame clock's ticks, not as pending events: a few frames' time.
    for (int frame = 0; frame < 3; ++frame) {
        for (int i = 0; i < 1000 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
        g_usleep(20000);
    }
    for (int i = 0; i < 1000 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
}

int ClipboardText(char* out, size_t outSize) {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (!text) return 1;
    Copy(text, out, outSize);
    g_free(text);
    return 0;
}

}  // namespace

GdkPixbuf* WizardPicturePixbuf() {
    return g_picture;
}

void SetModuleHost(const WfGtkHost* host) {
    g_host = host;
}

std::string MaskedForScreen(const std::string& text) {
    if (!g_host || !g_host->maskPasswords) return text;
    std::string out;
    g_host->maskPasswords(
        text.data(), text.size(),
        [](void* ctx, const char* data, size_t size) { static_cast<std::string*>(ctx)->assign(data, size); },
        &out);
    return out;
}

std::string PlainLabelOf(const std::string& label) {
    std::string out;
    for (size_t i = 0; i < label.size(); ++i) {
        if (label[i] == '&' && i + 1 < label.size() && label[i + 1] != '&') continue;
        if (label[i] == '&') ++i;
        out += label[i];
    }
    return out;
}

gboolean IdleCall(gpointer task) {
    auto* t = static_cast<IdleTask*>(task);
    try {
        t->fn();
    } catch (...) {
        // A C callback must not throw; the logic reports its own failures.
    }
    delete t;
    return G_SOURCE_REMOVE;
}

namespace {

// While GTK runs a loop of its own, ours goes on inside it as one of its sources.
struct OurLoopSource {
    GSource base;
    gpointer tag;
};

gboolean LoopPrepare(GSource*, gint* timeout) {
    *timeout = g_host ? g_host->pollTimeoutMs() : -1;
    return *timeout == 0;
}

gboolean LoopCheck(GSource* source) {
    auto* s = reinterpret_cast<OurLoopSource*>(source);
    return (g_source_query_unix_fd(source, s->tag) & G_IO_IN) != 0;
}

gboolean LoopDispatch(GSource*, GSourceFunc, gpointer) {
    if (g_host) g_host->dispatchReady();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs kLoopFuncs = {LoopPrepare, LoopCheck, LoopDispatch, nullptr, nullptr, nullptr};

class OurLoopInGtk {
  public:
    OurLoopInGtk() {
        if (!g_host) return;
        m_source = g_source_new(&kLoopFuncs, sizeof(OurLoopSource));
        reinterpret_cast<OurLoopSource*>(m_source)->tag =
            g_source_add_unix_fd(m_source, g_host->pollFd, G_IO_IN);
        g_source_attach(m_source, nullptr);
    }
    ~OurLoopInGtk() {
        if (!m_source) return;
        g_source_destroy(m_source);
        g_source_unref(m_source);
    }
    OurLoopInGtk(const OurLoopInGtk&) = delete;
    OurLoopInGtk& operator=(const OurLoopInGtk&) = delete;

  private:
    GSource* m_source = nullptr;
};

bool RunChooser(GtkWindow* parent, GtkFileChooserAction action, const char* title, const std::string& initial,
                std::string& chosen) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title, parent, action, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    if (!initial.empty()) {
        if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
            gchar* dir = g_path_get_dirname(initial.c_str());
            gchar* base = g_path_get_basename(initial.c_str());
            gtk_file_chooser_set_current_folder(fc, dir);
            gtk_file_chooser_set_current_name(fc, base);
            g_free(dir);
            g_free(base);
        } else {
            gtk_file_chooser_set_current_folder(fc, initial.c_str());
        }
    }
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    gint answer;
    {
        OurLoopInGtk downloadsGoOn;
        answer = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
    }
    bool ok = false;
    if (answer == GTK_RESPONSE_ACCEPT) {
        gchar* file = gtk_file_chooser_get_filename(fc);
        if (file) {
            chosen = file;
            ok = true;
            g_free(file);
        }
    }
    g_object_unref(chooser);
    return ok;
}

}  // namespace

bool ChooseFolder(GtkWindow* parent, const std::string& initial, std::string& chosen) {
    return RunChooser(parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Choose a folder", initial, chosen);
}

bool ChooseSaveFile(GtkWindow* parent, const std::string& initial, std::string& chosen) {
    return RunChooser(parent, GTK_FILE_CHOOSER_ACTION_SAVE, "Save As", initial, chosen);
}

}  // namespace wf

extern "C" __attribute__((visibility("default"))) int wf_gtk_module_entry(int hostVersion,
                                                                          wf::WfGtkModule* module) {
    if (hostVersion != wf::kGtkModuleVersion || !module) return 1;
    *module = wf::WfGtkModule{};
    module->version = wf::kGtkModuleVersion;
    module->open = wf::Open;
    module->wait = wf::Wait;
    module->downloadView = wf::DownloadView;
    module->dialogView = wf::DialogView;
    module->messageBoxView = wf::MessageBoxView;
    module->setPicture = wf::SetPicture;
    module->chooseSaveFile = wf::ChooseSave;
    module->widgetInfo = wf::WidgetInfo;
    module->click = wf::Click;
    module->type = wf::Type;
    module->key = wf::Key;
    module->chooseMenu = wf::ChooseMenu;
    module->screenshot = wf::Screenshot;
    module->settle = wf::Settle;
    module->clipboardText = wf::ClipboardText;
    module->faceView = wf::FaceView;
    module->faceEval = wf::FaceEval;
    module->faceRect = wf::FaceRect;
    module->windowInfo = wf::WindowInfo;
    return 0;
}
