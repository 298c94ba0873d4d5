#include "ui/term/term_small_dialogs.h"

#include "ui/about_dialog.h"
#include "ui/login_dialog.h"
#include "ui/term/term_details.h"
#include "ui/text_viewer.h"

namespace wf {

namespace {

constexpr const char* kRawLinesHint = "  (The raw request and reply: o, then Copy Debug Text to Clipboard.)";

}  // namespace

void LayOutLoginDialog(CTermView& view) {
    view.AddTextControl(kLoginPrompt);
    view.AddField(kLoginUser, "User name", CTermView::FieldKind::Text);
    view.AddField(kLoginPassword, "Password", CTermView::FieldKind::Password);
    view.AddButton(kLoginOk);
    view.AddButton(kLoginCancel, kLoginCountdown);
    view.SetEndOfInputCommand(kLoginCancel);
}

void LayOutTextViewer(CTermView& view) {
    view.AddTextControl(kViewTextText);
    view.AddButton(kViewTextOk);
    view.SetEndOfInputCommand(kViewTextOk);
}

CTermTextView::CTermTextView(int inputFd, std::FILE* out) : CTermView(inputFd, out), m_out(out) {
    LayOutTextViewer(*this);
}

void CTermTextView::SetText(ControlId id, const std::string& text) {
    const std::string old = Text(id);
    if (id == kViewTextText) {
        // The feed appends to what is shown; the log it adds to is the one kept here.
        const bool appended = !m_readable.empty() && text.compare(0, old.size(), old) == 0;
        m_raw = appended ? m_raw + text.substr(old.size()) : text;
        m_readable = ReadableTransferDetails(m_raw);
    }
    if (id == kViewTextText && !m_readable.empty()) {
        CTermView::SetText(id, m_readable + kRawLinesHint);
        if (!IsOpen() || !m_out) return;
        // What the feed changed: those lines again, below the ones shown.
        std::string changed;
        for (size_t start = 0, end; start < m_readable.size(); start = end + 1) {
            end = m_readable.find('\n', start);
            if (end == std::string::npos) end = m_readable.size();
            const std::string line = m_readable.substr(start, end - start) + "\n";
            if (old.find(line) == std::string::npos) changed += line;
        }
        if (changed.empty()) return;
        // Over the prompt, which comes again below.
        const bool prompt = InputIsTerminal();
        WriteText(m_out, (prompt ? "\r\033[K" : "") + changed + (prompt ? "  > " : ""));
        std::fflush(m_out);
        return;
    }
    CTermView::SetText(id, text);
    if (id != kViewTextText || !IsOpen() || !m_out) return;
    // Only a text that grew at its end is printed as it grows; anything else shows when printed whole.
    if (text.size() <= old.size() || text.compare(0, old.size(), old) != 0) return;
    std::string tail;
    for (size_t i = old.size(); i < text.size(); ++i)
        if (text[i] != '\r') tail += text[i];
    WriteText(m_out, tail);
    std::fflush(m_out);
}

std::unique_ptr<CViewState> CreateTerminalTextViewer() {
    return std::make_unique<CTermTextView>();
}

void LayOutAbout(CTermView& view) {
    view.AddTextControl(kAboutVersion);
    view.AddTextControl(kAboutCompany);
    view.AddTextControl(kAboutCredits);
    view.AddButton(kAboutLink);
    view.AddButton(kAboutOk);
    view.SetEndOfInputCommand(kAboutOk);
}

}  // namespace wf
