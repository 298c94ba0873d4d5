#include "ui/gtk/views/webkit_face_view.h"

#include <gtk/gtk.h>

#include <chrono>
#include <memory>
#include <utility>

#include "ui/face/face_script.h"
#include "ui/gtk/views/gtk_view.h"

#ifdef WF_WEBKIT_HEADERS
#include <dlfcn.h>
#include <webkit2/webkit2.h>
#endif

namespace wf {

#ifndef WF_WEBKIT_HEADERS

IFaceView* CreateWebFaceView(CGtkView&, std::string& why) {
    why = "this build has no web view";
    return nullptr;
}
bool EvaluateInFace(IFaceView*, const std::string&, std::string&, int) {
    return false;
}
bool FaceScreenRect(IFaceView*, int&, int&, int&, int&) {
    return false;
}

#else

namespace {

// WebKit's functions, looked up once: the module links only GTK.
struct WebKit {
#define WF_WK(name) decltype(&::name) name = nullptr
    WF_WK(webkit_web_view_get_type);
    WF_WK(webkit_user_content_manager_new);
    WF_WK(webkit_user_content_manager_register_script_message_handler);
    WF_WK(webkit_user_content_manager_add_script);
    WF_WK(webkit_user_content_manager_remove_all_scripts);
    WF_WK(webkit_user_script_new);
    WF_WK(webkit_user_script_unref);
    WF_WK(webkit_web_view_load_uri);
    WF_WK(webkit_web_view_get_uri);
    WF_WK(webkit_web_view_stop_loading);
    WF_WK(webkit_web_view_evaluate_javascript);
    WF_WK(webkit_web_view_evaluate_javascript_finish);
    WF_WK(webkit_web_view_get_settings);
    WF_WK(webkit_web_view_get_main_resource);
    WF_WK(webkit_web_resource_get_response);
    WF_WK(webkit_uri_response_get_status_code);
    WF_WK(webkit_javascript_result_get_js_value);
    WF_WK(webkit_navigation_policy_decision_get_navigation_action);
    WF_WK(webkit_navigation_action_get_request);
    WF_WK(webkit_navigation_action_is_user_gesture);
    WF_WK(webkit_navigation_action_get_navigation_type);
    WF_WK(webkit_uri_request_get_uri);
    WF_WK(webkit_policy_decision_ignore);
    WF_WK(jsc_value_object_get_property);
    WF_WK(jsc_value_to_string);
    WF_WK(jsc_value_to_boolean);
#undef WF_WK
    bool ok = false;
    std::string why;
};

template <typename F>
bool Find(void* lib, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(lib, name));
    return out != nullptr;
}

const WebKit& Wk() {
    static WebKit wk = [] {
        WebKit w;
        void* lib = dlopen("libwebkit2gtk-4.1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* e = dlerror();
            w.why = std::string("WebKitGTK 4.1 could not be loaded (") + (e ? e : "?") + ")";
            return w;
        }
        bool all = true;
#define WF_FIND(name) all = Find(lib, #name, w.name) && all
        WF_FIND(webkit_web_view_get_type);
        WF_FIND(webkit_user_content_manager_new);
        WF_FIND(webkit_user_content_manager_register_script_message_handler);
        WF_FIND(webkit_user_content_manager_add_script);
        WF_FIND(webkit_user_content_manager_remove_all_scripts);
        WF_FIND(webkit_user_script_new);
        WF_FIND(webkit_user_script_unref);
        WF_FIND(webkit_web_view_load_uri);
        WF_FIND(webkit_web_view_get_uri);
        WF_FIND(webkit_web_view_stop_loading);
        WF_FIND(webkit_web_view_evaluate_javascript);
        WF_FIND(webkit_web_view_evaluate_javascript_finish);
        WF_FIND(webkit_web_view_get_settings);
        WF_FIND(webkit_web_view_get_main_resource);
        WF_FIND(webkit_web_resource_get_response);
        WF_FIND(webkit_uri_response_get_status_code);
        WF_FIND(webkit_javascript_result_get_js_value);
        WF_FIND(webkit_navigation_policy_decision_get_navigation_action);
        WF_FIND(webkit_navigation_action_get_request);
        WF_FIND(webkit_navigation_action_is_user_gesture);
        WF_FIND(webkit_navigation_action_get_navigation_type);
        WF_FIND(webkit_uri_request_get_uri);
        WF_FIND(webkit_policy_decision_ignore);
        WF_FIND(jsc_value_object_get_property);
        WF_FIND(jsc_value_to_string);
        WF_FIND(jsc_value_to_boolean);
#undef WF_FIND
        w.ok = all;
        if (!all) w.why = "this WebKitGTK lacks functions the face needs";
        return w;
    }();
    return wk;
}

constexpr const char* kHandler = "wftBridge";

std::string Str(const char* s) {
    return s ? s : "";
}

bool StartsNoCase(const std::string& s, const char* prefix) {
    return g_ascii_strncasecmp(s.c_str(), prefix, strlen(prefix)) == 0;
}

// The script put into the face's own top frame before its scripts run. It keeps the token to
// itself and hands the page only window.external and the clicks on "button:" links.
std::string BridgeScript(const std::string& token, const std::string& origin, long long speedLimit) {
    return "(function(){var T=" + JsonString(token) + ",O=" + JsonString(origin) +
           ",L=" + std::to_string(speedLimit) +
           ";"
           "if(O==='file://'){if(location.protocol!=='file:')return;}else if(location.origin!==O)return;"
           "var h=window.webkit&&window.webkit.messageHandlers&&window.webkit.messageHandlers." +
           kHandler +
           ";if(!h)return;var post=h.postMessage.bind(h);"
           "function send(n,a,b,g){post({t:T,n:String(n),a:a===undefined?'':String(a),"
           "b:b===undefined?'':String(b),g:!!g});}"
           "var is=function(){return true;};"
           "var size=function(w,h){send('wftSetWindowSize',w,h,false);return true;};"
           "var speed=function(v){if(arguments.length){send('wftSetSpeedLimit',v,'',false);"
           "var n=parseInt(v,10);L=n>0?n:0;}return true;};"
           "speed.valueOf=function(){return L;};speed.toString=function(){return String(L);};"
           "var ext=new Proxy({},{get:function(o,k){if(typeof k!=='string')return undefined;"
           "switch(k.toLowerCase()){case 'wftiswayfetchtote':return is;case 'wftsetwindowsize':return size;"
           "case 'wftsetspeedlimit':return speed;}return undefined;},"
           "has:function(o,k){return typeof k==='string'&&['wftiswayfetchtote','wftsetwindowsize',"
           "'wftsetspeedlimit'].indexOf(k.toLowerCase())>=0;},set:function(){return false;}});"
           "try{Object.defineProperty(window,'external',{value:ext,writable:false,configurable:false});}"
           "catch(e){}"
           "document.addEventListener('click',function(e){var el=e.target;"
           "while(el&&el.nodeName!=='A')el=el.parentNode;if(!el||!el.getAttribute)return;"
           "var href=el.getAttribute('href')||'';if(/^button:/i.test(href)){e.preventDefault();"
           "send('button',href,'',e.isTrusted);return;}"
           // The user's own clicks on links: one to elsewhere or to a new window is the browser's
           // (the page stays); one within the face is let through, and the view hears of it first.
           "if(!e.isTrusted||!href||/^javascript:/i.test(href))return;var u=String(el.href);"
           "var same=O==='file://'?el.protocol==='file:':el.origin===O;"
           "var tg=(el.getAttribute('target')||'').toLowerCase();"
           "if(!same||(tg&&tg!=='_self'&&tg!=='_top'&&tg!=='_parent')){e.preventDefault();"
           "send('link',u,'',true);}else{send('follow',u,'',true);}},true);})();";
}

class CWebFaceView : public IFaceView {
  public:
    CWebFaceView(CGtkView& owner, GtkWidget* area) : m_owner(owner), m_area(area) {
        const WebKit& wk = Wk();
        gchar* token = g_uuid_string_random();
        m_token = token;
        g_free(token);
        m_content = wk.webkit_user_content_manager_new();
        g_signal_connect(m_content, (std::string("script-message-received::") + kHandler).c_str(),
                         G_CALLBACK(OnMessage), this);
        wk.webkit_user_content_manager_register_script_message_handler(m_content, kHandler);
        m_web = GTK_WIDGET(g_object_new(wk.webkit_web_view_get_type(), "user-content-manager", m_content,
                                        "is-ephemeral", TRUE, nullptr));
        g_object_ref_sink(m_web);
        WebKitSettings* settings = wk.webkit_web_view_get_settings(reinterpret_cast<WebKitWebView*>(m_web));
        // Pop-ups are let through to our "create" handler, which refuses and logs each one.
        g_object_set(settings, "javascript-can-open-windows-automatically", TRUE,
                     "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls",
                     FALSE, "enable-developer-extras", FALSE, "hardware-acceleration-policy",
                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
        g_signal_connect(m_web, "decide-policy", G_CALLBACK(OnPolicy), this);
        g_signal_connect(m_web, "load-changed", G_CALLBACK(OnLoadChanged), this);
        g_signal_connect(m_web, "load-failed", G_CALLBACK(OnLoadFailed), this);
        g_signal_connect(m_web, "load-failed-with-tls-errors", G_CALLBACK(OnTlsFailed), this);
        g_signal_connect(m_web, "create", G_CALLBACK(OnCreate), this);
        g_signal_connect(m_web, "context-menu", G_CALLBACK(OnContextMenu), this);
        g_signal_connect_after(m_web, "draw", G_CALLBACK(OnDraw), this);
        gtk_container_add(GTK_CONTAINER(m_area), m_web);
        gtk_widget_show(m_web);
        m_cancel = g_cancellable_new();
    }

    ~CWebFaceView() override {
        m_life.reset();
        g_cancellable_cancel(m_cancel);
        g_object_unref(m_cancel);
        g_signal_handlers_disconnect_by_data(m_web, this);
        g_signal_handlers_disconnect_by_data(m_content, this);
        if (GtkWidget* parent = gtk_widget_get_parent(m_web))
            gtk_container_remove(GTK_CONTAINER(parent), m_web);
        gtk_widget_destroy(m_web);
        g_object_unref(m_web);
        g_object_unref(m_content);
    }

    void SetFaceListener(IFaceViewListener* listener) override { m_listener = listener; }

    void SetFaceOrigin(const std::string& origin) override {
        m_origin = origin;
        InstallBridge();
    }

    void Navigate(const std::string& url) override {
        gtk_widget_show(m_web);
        m_target = url;
        m_windowLoad = true;
        Wk().webkit_web_view_load_uri(View(), url.c_str());
    }

    void RunScript(const std::string& script, std::function<void(bool, const std::string&)> done) override {
        auto* call = new ScriptCall{m_life, std::move(done)};
        Wk().webkit_web_view_evaluate_javascript(View(), script.c_str(), static_cast<gssize>(script.size()),
                                                 nullptr, nullptr, m_cancel, OnScriptDone, call);
    }

    void SetSpeedLimitValue(long long bytesPerSecond) override {
        if (bytesPerSecond == m_speed) return;
        m_speed = bytesPerSecond;
        // The next document gets the new value; the current one keeps what it set itself.
        if (!m_origin.empty()) InstallBridge();
    }

    void ResizeFace(int width, int height) override {
        GtkWidget* fixed = gtk_widget_get_parent(m_area);
        if (fixed && GTK_IS_FIXED(fixed)) {
            gtk_fixed_move(GTK_FIXED(fixed), m_area, 0, 0);
            gtk_widget_set_size_request(fixed, width, height);
        }
        gtk_widget_set_size_request(m_area, width, height);
        if (GtkWidget* top = gtk_widget_get_toplevel(m_area); top && GTK_IS_WINDOW(top))
            gtk_window_resize(GTK_WINDOW(top), width, height);
    }

    void WorkArea(int& width, int& height) const override {
        GdkRectangle r{0, 0, 0, 0};
        if (GdkMonitor* m = Monitor()) gdk_monitor_get_workarea(m, &r);
        width = r.width, height = r.height;
    }

    void ScreenSize(int& width, int& height) const override {
        GdkRectangle r{0, 0, 0, 0};
        if (GdkMonitor* m = Monitor()) gdk_monitor_get_geometry(m, &r);
        width = r.width, height = r.height;
    }

    std::string BackgroundColour() const override {
        GdkRGBA c{1, 1, 1, 1};
        GtkStyleContext* style = gtk_widget_get_style_context(m_owner.Window());
        if (!gtk_style_context_lookup_color(style, "theme_bg_color", &c)) return "ffffff";
        char text[8];
        g_snprintf(text, sizeof text, "%02x%02x%02x", static_cast<int>(c.red * 255 + 0.5),
                   static_cast<int>(c.green * 255 + 0.5), static_cast<int>(c.blue * 255 + 0.5));
        return text;
    }

    void ShowNative() override {
        gtk_widget_hide(m_web);
        m_owner.UseFaceForm(false);
    }
    void AllowContextMenu(bool allow) override { m_contextMenu = allow; }

    GtkWidget* Widget() const { return m_web; }

  private:
    struct Clicked {
        std::string uri;
        gint64 at = 0;
    };
    struct Action {
        std::string uri;
        bool userClick = false;  // a link the user clicked, as WebKit saw it
    };
    struct ScriptCall {
        std::weak_ptr<char> life;
        std::function<void(bool, const std::string&)> done;
    };

    WebKitWebView* View() const { return reinterpret_cast<WebKitWebView*>(m_web); }
    std::string Uri() const { return Str(Wk().webkit_web_view_get_uri(View())); }

    GdkMonitor* Monitor() const {
        GdkDisplay* display = gtk_widget_get_display(m_owner.Window());
        GdkWindow* window = gtk_widget_get_window(m_owner.Window());
        GdkMonitor* m = window ? gdk_display_get_monitor_at_window(display, window) : nullptr;
        return m ? m : gdk_display_get_primary_monitor(display);
    }

    void InstallBridge() {
        const WebKit& wk = Wk();
        wk.webkit_user_content_manager_remove_all_scripts(m_content);
        if (m_origin.empty()) return;
        WebKitUserScript* script = wk.webkit_user_script_new(
            BridgeScript(m_token, m_origin, m_speed).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        wk.webkit_user_content_manager_add_script(m_content, script);
        wk.webkit_user_script_unref(script);
    }

    // A load of the top frame: the window's, a click's (the face's script told of the click, and
    // WebKit saw a link clicked by the user for the same address), or nobody's.
    FaceNavStart WhoStarted(const Action& action) {
        const Clicked clicked = std::exchange(m_clicked, Clicked{});
        if (m_windowLoad) return FaceNavStart::Window;
        constexpr gint64 kClickLastsUs = 5 * G_USEC_PER_SEC;
        if (!clicked.uri.empty() && clicked.uri == action.uri && action.userClick &&
            g_get_monotonic_time() - clicked.at < kClickLastsUs)
            return FaceNavStart::Click;
        return FaceNavStart::Other;
    }

    void Refused(const std::string& what) {
        if (m_listener) m_listener->OnFaceRefused(what);
    }

    static std::string Property(JSCValue* object, const char* name) {
        JSCValue* v = Wk().jsc_value_object_get_property(object, name);
        if (!v) return "";
        gchar* s = Wk().jsc_value_to_string(v);
        std::string out = Str(s);
        g_free(s);
        g_object_unref(v);
        return out;
    }

    static void OnMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* self = static_cast<CWebFaceView*>(data);
        if (!self->m_listener) return;
        const WebKit& wk = Wk();
        JSCValue* message = wk.webkit_javascript_result_get_js_value(result);
        // Only the script in the face's top frame knows the token.
        const bool fromFace = Property(message, "t") == self->m_token;
        bool gesture = false;
        if (JSCValue* g = wk.jsc_value_object_get_property(message, "g")) {
            gesture = wk.jsc_value_to_boolean(g);
            g_object_unref(g);
        }
        std::string name = Property(message, "n");
        if (name.size() > 64) name.resize(64);
        if (name == "follow") {
            // A click within the face: the navigation it starts next may load.
            if (fromFace && gesture) self->m_clicked = {Property(message, "a"), g_get_monotonic_time()};
            return;
        }
        self->m_listener->OnFaceCall(name, Property(message, "a"), Property(message, "b"), fromFace,
                                     self->Uri(), gesture);
    }

    static gboolean OnPolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                             gpointer data) {
        auto* self = static_cast<CWebFaceView*>(data);
        const WebKit& wk = Wk();
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        WebKitNavigationAction* action = wk.webkit_navigation_policy_decision_get_navigation_action(
            reinterpret_cast<WebKitNavigationPolicyDecision*>(decision));
        const std::string uri =
            Str(wk.webkit_uri_request_get_uri(wk.webkit_navigation_action_get_request(action)));
        // Which frame asks is not told here; the top frame's load that follows is matched to it.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
            self->m_lastAction = {uri, wk.webkit_navigation_action_is_user_gesture(action) != FALSE &&
                                           wk.webkit_navigation_action_get_navigation_type(action) ==
                                               WEBKIT_NAVIGATION_TYPE_LINK_CLICKED};
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            wk.webkit_policy_decision_ignore(decision);
            self->Refused("a pop-up window for " + uri);
            return TRUE;
        }
        if (StartsNoCase(uri, "button:")) {
            // The face's own clicks never get here: its script takes them first.
            wk.webkit_policy_decision_ignore(decision);
            self->Refused(uri + " from a frame or a script");
            return TRUE;
        }
        return FALSE;
    }

    static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<CWebFaceView*>(data);
        if (!self->m_listener) return;
        std::string uri = self->Uri();
        if (event == WEBKIT_LOAD_STARTED) {
            self->m_loadFailed = false;
            self->m_stopped = false;
        }
        if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) {
            // The view's address follows the window's own loads at once; a load the page started
            // shows it only once committed, so its address is the one its navigation asked for.
            const Action action = std::exchange(self->m_lastAction, Action{});
            if (event == WEBKIT_LOAD_STARTED) self->m_start = self->WhoStarted(action);
            if (self->m_start != FaceNavStart::Window && !action.uri.empty()) uri = action.uri;
            // Only the top frame's loads come here. Nothing but the window's own load and the
            // user's clicks moves the face; a page of another origin never gets the bridge (the
            // token script checks the origin, and so does the logic for each message).
            const bool ownPage = self->m_start == FaceNavStart::Window && uri == self->m_target;
            if (!ownPage && !self->m_listener->OnFaceNavigation(uri, self->m_start)) {
                self->m_stopped = true;
                Wk().webkit_web_view_stop_loading(self->View());
            }
            return;
        }
        if (event == WEBKIT_LOAD_COMMITTED) {
            self->m_windowLoad = false;
            return;
        }
        if (self->m_stopped || self->m_loadFailed) {
            self->m_stopped = false;
            return;
        }
        const WebKit& wk = Wk();
        WebKitWebResource* main = wk.webkit_web_view_get_main_resource(self->View());
        WebKitURIResponse* response = main ? wk.webkit_web_resource_get_response(main) : nullptr;
        const guint status = response ? wk.webkit_uri_response_get_status_code(response) : 0;
        if (uri == "about:blank" && self->m_target != uri) {
            // WebKit refuses some addresses (ports it blocks) by showing an empty page.
            self->m_listener->OnFaceLoadFailed(self->m_target, "the address was refused");
            return;
        }
        if (status >= 400) {
            self->m_listener->OnFaceLoadFailed(uri, "HTTP status " + std::to_string(status));
            return;
        }
        self->m_listener->OnFaceLoaded(uri);
    }

    static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
        auto* self = static_cast<CWebFaceView*>(data);
        self->m_loadFailed = true;
        const bool ours = self->m_stopped ||
                          (error && error->domain == g_quark_from_static_string("WebKitNetworkError") &&
                           error->code == WEBKIT_NETWORK_ERROR_CANCELLED) ||
                          (error && error->domain == g_quark_from_static_string("WebKitPolicyError"));
        if (!ours && self->m_listener)
            self->m_listener->OnFaceLoadFailed(Str(uri),
                                               error ? Str(error->message) : "the page did not load");
        return TRUE;  // no error page: the native form takes over
    }

    static gboolean OnTlsFailed(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags,
                                gpointer data) {
        auto* self = static_cast<CWebFaceView*>(data);
        self->m_loadFailed = true;
        if (self->m_listener)
            self->m_listener->OnFaceLoadFailed(Str(uri), "the server's certificate is not trusted");
        return TRUE;
    }

    static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
        auto* self = static_cast<CWebFaceView*>(data);
        const std::string uri =
            Str(Wk().webkit_uri_request_get_uri(Wk().webkit_navigation_action_get_request(action)));
        self->Refused("a pop-up window for " + uri);
        return nullptr;
    }

    static gboolean OnContextMenu(WebKitWebView*, GtkWidget*, GdkEvent*, gpointer, gpointer data) {
        return static_cast<CWebFaceView*>(data)->m_contextMenu ? FALSE : TRUE;
    }

    static gboolean OnDraw(GtkWidget*, cairo_t*, gpointer data) {
        auto* self = static_cast<CWebFaceView*>(data);
        if (self->m_listener) self->m_listener->OnFacePainted();
        return FALSE;
    }

    static void OnScriptDone(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<ScriptCall> call(static_cast<ScriptCall*>(data));
        GError* error = nullptr;
        JSCValue* value = Wk().webkit_web_view_evaluate_javascript_finish(
            reinterpret_cast<WebKitWebView*>(source), result, &error);
        if (error) g_error_free(error);
        if (call->life.expired() || !call->done) {
            if (value) g_object_unref(value);
            return;
        }
        std::string text;
        if (value) {
            gchar* s = Wk().jsc_value_to_string(value);
            text = Str(s);
            g_free(s);
            g_object_unref(value);
        }
        try {
            call->done(value != nullptr, text);
        } catch (...) {
            // A C callback must not throw.
        }
    }

    CGtkView& m_owner;
    GtkWidget* m_area;
    GtkWidget* m_web = nullptr;
    WebKitUserContentManager* m_content = nullptr;
    GCancellable* m_cancel = nullptr;
    IFaceViewListener* m_listener = nullptr;
    std::string m_token;
    std::string m_origin;
    std::string m_target;  // what the window last asked to load
    long long m_speed = 0;
    bool m_stopped = false;
    bool m_loadFailed = false;
    bool m_contextMenu = false;
    bool m_windowLoad = false;  // the window's own load, until it commits
    Clicked m_clicked;     // the user's last click on a link within the face, until a load starts
    Action m_lastAction;   // WebKit's last navigation of any frame, until the top frame's load
    FaceNavStart m_start = FaceNavStart::Window;  // who started the top frame's current load
    std::shared_ptr<char> m_life = std::make_shared<char>();
};

}  // namespace

IFaceView* CreateWebFaceView(CGtkView& owner, std::string& why) {
    GtkWidget* area = owner.FaceArea();
    if (!area) {
        why.clear();  // nothing to say: the layout has no face area
        return nullptr;
    }
    const WebKit& wk = Wk();
    if (!wk.ok) {
        why = wk.why;
        return nullptr;
    }
    return new CWebFaceView(owner, area);
}

bool EvaluateInFace(IFaceView* view, const std::string& script, std::string& value, int timeoutMs) {
    auto* face = dynamic_cast<CWebFaceView*>(view);
    if (!face) return false;
    auto state = std::make_shared<std::pair<int, std::string> >(0, "");
    face->RunScript(script, [state](bool ok, const std::string& v) {
        state->first = ok ? 1 : 2;
        state->second = v;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (state->first == 0 && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);
    value = state->second;
    return state->first == 1;
}

bool FaceScreenRect(IFaceView* view, int& x, int& y, int& width, int& height) {
    auto* face = dynamic_cast<CWebFaceView*>(view);
    if (!face) return false;
    GdkWindow* window = gtk_widget_get_window(face->Widget());
    if (!window) return false;
    GtkAllocation a;
    gtk_widget_get_allocation(face->Widget(), &a);
    int ox = 0, oy = 0;
    gdk_window_get_origin(window, &ox, &oy);
    // A widget without a window of its own is placed within its parent's.
    if (!gtk_widget_get_has_window(face->Widget())) ox += a.x, oy += a.y;
    x = ox, y = oy, width = a.width, height = a.height;
    return true;
}

#endif

}  // namespace wf
