#include "ui/gtk/gtk_host.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "app/settings.h"
#include "engine/job_log.h"
#include "platform/event_loop.h"
#include "ui/backend.h"
#include "ui/download_window.h"
#include "ui/gtk/gtk_embedded.h"
#include "ui/gtk/gtk_module.h"
#include "ui/message_box.h"
#include "ui/save_dialog.h"

namespace wf {

namespace {

// The masked text lives only until this function returns, so the sink has to use or copy it during
// the call.
void MaskForModule(const char* text, size_t size, void (*sink)(void*, const char*, size_t), void* ctx) {
    const std::string masked = MaskUrlPasswords(std::string_view(text, size));
    sink(ctx, masked.data(), masked.size());
}

int PollTimeout() {
    return EventLoop::Instance().PollTimeoutMs();
}

int Dispatch() {
    return EventLoop::Instance().DispatchReady() ? 1 : 0;
}

// The values must follow the field order of WfGtkHost. The descriptor is read once here, while the
// timeout is asked for anew through its function.
WfGtkHost Host() {
    return {kGtkModuleVersion, MaskForModule, EventLoop::Instance().PollFd(), PollTimeout, Dispatch};
}

// The module written to a sealed memory file and opened from there: nothing lands on a disk, and
// nobody can change the bytes between our write and the loader's read.
void* OpenModule(std::string& why) {
    const EmbeddedBytes bytes = GtkModuleBytes();
    if (!bytes.size) {
        why = "this build has no windows";
        return nullptr;
    }
    const int fd = memfd_create("wayfetchtote-gtk", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        why = std::string("no memory file for the window module: ") + std::strerror(errno);
        return nullptr;
    }
    size_t done = 0;
    while (done < bytes.size) {
        // A write may take only part of the bytes, so the loop goes on from where it stopped. An
        // interrupted write is repeated, and a result of zero ends the loop as a failure instead
        // of spinning.
        const ssize_t n = ::write(fd, bytes.data + done, bytes.size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = std::string("cannot write the window module: ") + std::strerror(errno);
            ::close(fd);
            return nullptr;
        }
        done += static_cast<size_t>(n);
    }
    // Sealing has to follow the last write, since F_SEAL_WRITE makes further writes fail;
    // F_SEAL_SEAL then fixes the set of seals.
    if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        why = std::string("cannot seal the window module: ") + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    // dlopen wants a path, so the descriptor is named through /proc: 7 becomes "/proc/self/fd/7".
    // It must stay open until dlopen returns.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // RTLD_NOW makes unresolved functions fail here, where the reason can be reported, and not at
    // their first use.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror clears its message when read, so the one result is kept and tested.
        const char* error = dlerror();
        why = std::string("GTK 3 could not be loaded (") + (error ? error : "unknown error") + ")";
        // The loader names the memory file by its path; the library it missed says enough.
        const size_t at = why.find(path);
        if (at != std::string::npos) why.replace(at, path.size(), "the window module");
    }
    ::close(fd);  // a loaded module keeps its own mapping
    return handle;
}

struct Loaded {
    bool tried = false;
    bool ok = false;
    std::string why;
    WfGtkModule module{};
};

Loaded& State() {
    static Loaded loaded;
    return loaded;
}

std::mutex g_boxMutex;
std::thread::id g_uiThread;

int GtkMessageBox(const MessageBoxRequest& request) {
    {
        // The inner block releases the lock before the box opens, so it is not held for as long as
        // the user takes to answer.
        std::lock_guard<std::mutex> g(g_boxMutex);
        if (std::this_thread::get_id() != g_uiThread) {
            // A worker thread cannot run the window's loop: said on stderr, answered by default.
            std::fprintf(stderr, "%s\n", MaskUrlPasswords(request.text).c_str());
            return DefaultAnswer(request.flags);
        }
    }
    // The view is declared before the box and therefore outlives it.
    std::unique_ptr<CViewState> view(State().module.messageBoxView());
    CMyMessageBox box;
    return box.DoModal(*view, request);
}

}  // namespace

// Only the first call tries to load; later ones repeat its result and reason. On success why comes
// back empty.
const WfGtkModule* LoadGtkModule(std::string& why) {
    Loaded& s = State();
    if (!s.tried) {
        s.tried = true;
        void* handle = OpenModule(s.why);
        if (handle) {
            auto entry = reinterpret_cast<WfGtkEntry>(dlsym(handle, WF_GTK_ENTRY_NAME));
            // The order matters: the table's version can be read only after the entry function has
            // filled it in.
            if (!entry || entry(kGtkModuleVersion, &s.module) != 0 || s.module.version != kGtkModuleVersion) {
                s.why = "the window module does not fit this program";
            } else {
                // The module receives this struct's address, so it is static and stays valid after
                // the call.
                static const WfGtkHost host = Host();
                char reason[512] = "";
                if (s.module.open(&host, reason, sizeof reason) == 0) {
                    s.ok = true;
                } else {
                    s.why = reason;
                }
            }
            // A module that did not open stays loaded: GTK may have left threads or hooks behind.
        }
    }
    why = s.why;
    return s.ok ? &s.module : nullptr;
}

bool InstallGtkBackend(std::string& why) {
    const WfGtkModule* module = LoadGtkModule(why);
    if (!module) return false;
    {
        std::lock_guard<std::mutex> g(g_boxMutex);
        g_uiThread = std::this_thread::get_id();
    }
    Backend backend;
    backend.downloadView = [module](const RunLayout& layout) {
        const WfGtkLayout l{layout.window,    layout.save,       layout.proxy,
                            layout.faceWidth, layout.faceHeight, ReadInt("ScreenReader", 0) != 0 ? 1 : 0};
        std::vector<MenuEntry> entries = CWayfetchDlg::SystemMenu();
        std::vector<WfGtkMenuEntry> menu;
        for (const MenuEntry& e : entries) menu.push_back({e.id, e.text.c_str()});
        return std::unique_ptr<CViewState>(
            module->downloadView(&l, menu.data(), static_cast<int>(menu.size())));
    };
    backend.dialogView = [module](DialogKind kind) {
        return std::unique_ptr<CViewState>(module->dialogView(static_cast<int>(kind), DialogTemplateOf(kind)));
    };
    backend.picture = [module](const std::string& png, std::string& why) {
        char reason[512] = "";
        if (module->setPicture(reinterpret_cast<const unsigned char*>(png.data()), png.size(), reason,
                               sizeof reason) == 0)
            return true;
        why = reason;
        return false;
    };
    backend.messageBox = GtkMessageBox;
    backend.faceView = [module](IView& downloadView) -> std::unique_ptr<IFaceView> {
        auto* view = dynamic_cast<CViewState*>(&downloadView);
        if (!view) return nullptr;
        char why[512] = "";
        std::unique_ptr<IFaceView> face(module->faceView(view, why, sizeof why));
        if (!face && why[0]) std::fprintf(stderr, "The window shows no face: %s\n", why);
        return face;
    };
    InstallBackend(std::move(backend));
    SetSaveFileChooser([module](const std::string& initial, std::string& chosen) {
        char path[4096] = "";
        if (module->chooseSaveFile(initial.c_str(), path, sizeof path) != 0) return false;
        chosen = path;
        return true;
    });
    EventLoop::Instance().SetWaitHook([module](int fd, int waitMs) { return module->wait(fd, waitMs) != 0; });
    return true;
}

}  // namespace wf
