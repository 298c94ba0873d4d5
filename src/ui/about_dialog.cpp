#include "ui/about_dialog.h"

#include "app/app_name.h"
#include "app/settings.h"
#include "platform/shell.h"
#include "ui/dialog_views.h"
#include "util/text.h"

namespace wf {

namespace {

constexpr const char* kCaption = "About XWayfetchToteX";
constexpr const char* kVersionFormat = "XWayfetchToteX Version %s";
constexpr const char* kOkText = "OK";
constexpr const char* kCredits =
    "XWayfetchToteX downloads the files its publisher listed, over HTTP and FTP, with resume after "
    "an interruption, several connections per file and a check of every piece received.\r\n\r\n"
#ifdef _WIN32
    "Secure connections use the system's own TLS library (Schannel, part of Windows).";
#else
    "Secure connections use the OpenSSL library (https://www.openssl.org/).";
#endif

std::string PageOrDefault(const std::string& webPage) {
    std::string page = Trim(webPage);
    if (page.empty()) page = Trim(ReadText(kAboutDefaultSiteSetting, kAboutDefaultSite));
    return page.empty() ? std::string(kAboutDefaultSite) : page;
}

}  // namespace

CAbout::CAbout(std::string webPage, std::string companyLine)
    : m_webPage(std::move(webPage)), m_companyLine(std::move(companyLine)) {}

std::string CAbout::LinkText(const std::string& webPage) {
    std::string text = PageOrDefault(webPage);
    for (const char* scheme : {"http://", "https://"}) {
        if (StartsWithNoCase(text, scheme)) {
            text.erase(0, std::char_traits<char>::length(scheme));
            break;
        }
    }
    if (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

std::string CAbout::LinkUrl(const std::string& webPage) {
    const std::string page = PageOrDefault(webPage);
    // Only web pages are opened; a bare site name becomes one.
    return page.find("://") == std::string::npos ? "http://" + page : page;
}

std::string CAbout::VersionLine() {
    return ApplyAppName(FillArgs(kVersionFormat, {kAboutVersionText}));
}

void CAbout::OnInitDialog() {
    IView& view = View();
    view.SetTitle(ApplyAppName(kCaption));
    view.SetText(kAboutVersion, VersionLine());
    view.SetText(kAboutCompany, ApplyAppName(m_companyLine));
    view.SetText(kAboutCredits, ApplyAppName(kCredits));
    view.SetText(kAboutLink, LinkText(m_webPage));
    view.SetText(kAboutOk, kOkText);
    view.SetDefaultButton(kAboutOk);
}

void CAbout::OnCommand(ControlId id) {
    if (id == kAboutLink) {
        OpenWebPage(LinkUrl(m_webPage));
    } else if (id == IDOK || id == IDCANCEL) {
        EndDialog(id);
    }
}

void ShowAbout(const std::string& webPage, const std::string& companyLine) {
    std::unique_ptr<CViewState> view = CreateDialogView(DialogKind::About);
    if (!view) return;
    CAbout about(webPage, companyLine);
    about.DoModal(*view);
}

}  // namespace wf
