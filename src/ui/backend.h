// The one place where a user-interface back end is installed. The logic in ui/ opens its windows
// and asks its questions through three hooks and never names a toolkit:
//   - the download view factory (below): the view of the download window for the run's layout;
//   - the dialog view factory (ui/dialog_views.h): a laid-out view for each kind of dialog;
//   - the message-box hook (platform/message_box.h), which the lower layers ask through too.
// main installs the terminal back end (ui/term/term_backend.h) with one call; the GTK back end will
// fill the same three. Tests install the parts they need one by one with the setters.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/run_layout.h"
#include "platform/message_box.h"
#include "ui/dialog_views.h"
#include "ui/face/face_view_interface.h"
#include "ui/view.h"

namespace wf {

using DownloadViewFactory = std::function<std::unique_ptr<CViewState>(const RunLayout& layout)>;
// The web view for the face area of a download view; nullptr when that view has no face area or
// the back end has no web view.
using FaceViewFactory = std::function<std::unique_ptr<IFaceView>(IView& downloadView)>;
struct RunSummary;
// Told what a run that finished every file did (the terminal prints it as its last words).
using RunSummaryHandler = std::function<void(const RunSummary& summary)>;
// Shows a text to read and keep (the "/REPORT" list) where the back end has no window for it.
using PlainTextHandler = std::function<void(const std::string& text)>;
// Writes the run's own lines on standard error: what is left and why, how to go on, an interrupt.
using RunLinesHandler = std::function<void(const std::string& lines)>;

struct Backend {
    DownloadViewFactory downloadView;
    DialogViewFactory dialogView;
    MessageBoxHandler messageBox;
    FaceViewFactory faceView;  // may stay empty: the window then has no face
    RunSummaryHandler runSummary;  // may stay empty: a window has said it all already
    // Takes the publisher's wizard picture (PNG bytes) for the windows; false with why when it
    // cannot be shown. May stay empty: nothing draws pictures then.
    std::function<bool(const std::string& png, std::string& why)> picture;
    PlainTextHandler plainText;    // may stay empty: the text viewer shows such texts
    RunLinesHandler runLines;      // may stay empty: they go to stderr as they are
};

// Installs all three parts; an empty part removes that part (the built-in answer then applies).
// Call on the thread that runs the event loop, before the run starts.
void InstallBackend(Backend backend);

// Installs the download view factory alone; an empty one removes it.
void SetDownloadViewFactory(DownloadViewFactory factory);
// The download window's view. Never nullptr: without a back end it is a view that keeps the
// controls' state, draws nothing and tells the window that nobody can press its buttons, so the
// window decides by itself wherever it would wait for a click.
std::unique_ptr<CViewState> CreateDownloadView(const RunLayout& layout);

// Which back end a run tries: WAYFETCH_UI=gtk or terminal decides; otherwise windows when a
// display is named (DISPLAY or WAYLAND_DISPLAY, non-empty), else the terminal. The caller falls
// back to the terminal when the windows cannot open, and says why in one line.
enum class BackendWish { Terminal, Windows };
// The face view hook (empty: none), and the face view of a download view (nullptr: none).
void SetFaceViewFactory(FaceViewFactory factory);
std::unique_ptr<IFaceView> CreateFaceView(IView& downloadView);

// Hands a finished run's summary to the back end; nothing without a handler.
void ShowRunSummary(const RunSummary& summary);
// Hands a text to the back end's plain-text handler; false when there is none.
bool ShowPlainText(const std::string& text);
// Hands the run's own lines to the back end; without a handler they go to stderr as they are.
void ShowRunLines(const std::string& lines);

// Hands the wizard picture to the back end; true when it is taken or nothing draws pictures.
bool ShowWizardPicture(const std::string& png, std::string& why);

BackendWish ChooseBackend(const char* uiSetting, const char* display, const char* waylandDisplay);

}  // namespace wf
