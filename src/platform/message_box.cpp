#include "platform/message_box.h"

#include <cstdio>
#include <mutex>

namespace wf {

namespace {
std::mutex g_mutex;
MessageBoxHandler g_handler;
}  // namespace

int DefaultAnswer(unsigned flags) {
    static const int kButtons[][3] = {
        {IDOK, IDOK, IDOK},      {IDOK, IDCANCEL, IDCANCEL}, {IDABORT, IDRETRY, IDIGNORE},
        {IDYES, IDNO, IDCANCEL}, {IDYES, IDNO, IDNO},        {IDRETRY, IDCANCEL, IDCANCEL},
    };
    unsigned type = flags & MB_TYPEMASK;
    unsigned def = (flags & MB_DEFMASK) >> 8;
    if (type > MB_RETRYCANCEL) type = MB_OK;
    if (def > 2) def = 0;
    return kButtons[type][def];
}

void SetMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard<std::mutex> g(g_mutex);
    g_handler = std::move(handler);
}

int ShowMessageBox(const MessageBoxRequest& request) {
    MessageBoxHandler handler;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        handler = g_handler;
    }
    if (handler) return handler(request);
    std::fprintf(stderr, "%s\n", request.text.c_str());
    return DefaultAnswer(request.flags);
}

int ShowMessageBox(const std::string& text, unsigned flags) {
    MessageBoxRequest r;
    r.text = text;
    r.flags = flags;
    return ShowMessageBox(r);
}

}  // namespace wf
