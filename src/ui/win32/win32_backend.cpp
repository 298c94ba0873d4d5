/*
 * Connects the program's abstract back end to native Win32 windows. Installation first checks that
 * windows can be made, then notes the calling thread as the one that may show message boxes, hands
 * over factories for the download window and the dialogs, and hooks the Windows message pump into
 * the event loop's wait. Each factory fills in an options record, builds a view from a template
 * and yields null when no window came of it. Message boxes take the same route, but fall back to
 * stderr and the default answer.
 */
#include "ui/win32/win32_backend.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/job_log.h"
#include "platform/event_loop.h"
#include "ui/backend.h"
#include "ui/download_window.h"
#include "ui/message_box.h"
#include "ui/proxy_dialog.h"
#include "ui/win32/win32_view.h"
#include "ui/window_layout.h"

namespace wf {

namespace {

std::string ShownOnScreen(const std::string& text) {
    return MaskUrlPasswords(text);
}

CWin32View::DownloadIds DownloadControls() {
    CWin32View::DownloadIds ids;
    ids.segments = kDlgSegments;
    ids.connections = kDlgConnections;
    ids.stateIcon = kDlgStateIcon;
    ids.topLine = kDlgTopLine;
    ids.fileOf = kDlgFileOf;
    ids.statusBox = kDlgStatusBox;
    ids.fileLine = kDlgFileLine;
    ids.pause = kDlgPause;
    ids.cancel = kDlgCancel;
    ids.options = kDlgOptions;
    return ids;
}

// The constructor reports failure through Created instead of throwing, so it is asked here, once.
// On failure the half-made view is destroyed on return and the caller gets null.
std::unique_ptr<CViewState> Made(std::unique_ptr<CWin32View> view) {
    std::string why;
    if (!view->Created(why)) {
        std::fprintf(stderr, "No window opened: %s\n", why.c_str());
        return nullptr;
    }
    return view;
}

// Guards g_uiThread, which InstallWin32Backend writes and message box calls from other threads
// read.
std::mutex g_boxMutex;
std::thread::id g_uiThread;

int Win32MessageBox(const MessageBoxRequest& request) {
    {
        // The lock ends with this block, before DoModal. Held for as long as a box is open, it
        // would block a worker that asks meanwhile, and a second box opened from the first one's
        // loop would lock the same mutex twice on one thread.
        std::lock_guard<std::mutex> g(g_boxMutex);
        if (std::this_thread::get_id() != g_uiThread) {
            // A worker thread cannot run the window's loop: said on stderr, answered by default.
            std::fprintf(stderr, "%s\n", MaskUrlPasswords(request.text).c_str());
            return DefaultAnswer(request.flags);
        }
    }
    std::unique_ptr<CViewState> view = CreateWin32MessageBoxView();
    if (!view) {
        std::fprintf(stderr, "%s\n", MaskUrlPasswords(request.text).c_str());
        return DefaultAnswer(request.flags);
    }
    CMyMessageBox box;
    return box.DoModal(*view, request);
}

}  // namespace

std::unique_ptr<CViewState> CreateWin32MessageBoxView() {
    CWin32View::Options options;
    // A non-zero keyBase is what makes the view behave as a message box: keys become commands
    // counted from it, button labels get mnemonics, and the shown buttons are lined up at the
    // right.
    options.keyBase = kMsgBoxKey;
    options.closeBoxId = kMsgBoxCloseBox;
    options.growId = kMsgBoxText;
    options.shown = ShownOnScreen;
    return Made(std::make_unique<CWin32View>(MessageBoxTemplate(), options));
}

bool InstallWin32Backend(std::string& why) {
    if (!Win32WindowsAvailable(why)) return false;
    {
        std::lock_guard<std::mutex> g(g_boxMutex);
        // Call this on the thread that runs the event loop, since message boxes asked for on
        // another thread are not shown.
        g_uiThread = std::this_thread::get_id();
    }
    Backend backend;
    backend.downloadView = [](const RunLayout& layout) {
        CWin32View::Options options;
        options.downloadWindow = true;
        options.ids = DownloadControls();
        options.systemMenu = CWayfetchDlg::SystemMenu();
        options.shown = ShownOnScreen;
        // No web view here: a layout with a face area shows its native form.
        const WindowTemplate t =
            HasFaceArea(layout.window) ? NativeFormTemplate(layout.window) : DownloadTemplate(layout.window);
        return Made(std::make_unique<CWin32View>(t, options));
    };
    backend.dialogView = [](DialogKind kind) {
        CWin32View::Options options;
        options.shown = ShownOnScreen;
        if (kind == DialogKind::Proxy) options.helpCommand = kProxyHelp;
        return Made(std::make_unique<CWin32View>(DialogTemplate(kind, DialogTemplateOf(kind)), options));
    };
    backend.picture = [](const std::string& png, std::string& why) { return SetWin32WizardPicture(png, why); };
    backend.messageBox = Win32MessageBox;
    InstallBackend(std::move(backend));
    // The hook's result tells the loop whether a message was handled during the wait.
    EventLoop::Instance().SetWaitHook([](int, int waitMs) { return PumpWin32Messages(waitMs); });
    return true;
}

}  // namespace wf
