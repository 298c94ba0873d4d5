#include "ui/term/term_message_box.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "ui/message_box.h"
#include "ui/term/term_view.h"

namespace wf {

namespace {

std::mutex g_mutex;
std::optional<std::thread::id> g_uiThread;

// The event loop belongs to the thread that installed the handler; a box asked for elsewhere (the
// list flusher's save error) cannot run a loop there.
bool OnUiThread() {
    std::lock_guard<std::mutex> g(g_mutex);
    return !g_uiThread || *g_uiThread == std::this_thread::get_id();
}

void SetUpView(CTermView& view) {
    view.AddTextControl(kMsgBoxText);
    for (ControlId id : {kMsgBoxButton1, kMsgBoxButton2, kMsgBoxButton3})
        view.AddButton(id, kMsgBoxSecondary + id);
    view.SetKeyCommands(kMsgBoxKey);
    view.SetEndOfInputCommand(kMsgBoxTakeDefault);
}

void PrintAnswered(const CMyMessageBox& box) {
    for (const MsgBoxButton& b : box.Buttons()) {
        if (b.answer == box.Answer()) {
            WriteText(stderr, "  (answered: " + b.label + ")\n");
            return;
        }
    }
}

}  // namespace

int TerminalMessageBox(const MessageBoxRequest& request) {
    CTermView view(0, stderr);
    SetUpView(view);
    CMyMessageBox box;
    if (!OnUiThread()) {
        // Shown, and answered by its default button: a worker thread must not wait for a user.
        box.Prepare(view, request);
        view.Print();
        WriteText(stderr, "  (answered: " + box.Buttons()[CMyMessageBox::DefaultIndexOf(request.flags)].label + ")\n");
        return box.DefaultAnswer();
    }
    int answer = box.DoModal(view, request);
    if (box.HowAnswered() != CMyMessageBox::AnsweredBy::User) PrintAnswered(box);
    return answer;
}

void TakeThisThreadForTerminalBoxes() {
    std::lock_guard<std::mutex> g(g_mutex);
    g_uiThread = std::this_thread::get_id();
}

void InstallTerminalMessageBox() {
    TakeThisThreadForTerminalBoxes();
    SetMessageBoxHandler(TerminalMessageBox);
}

}  // namespace wf
