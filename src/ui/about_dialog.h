// CAbout: the About box. It shows the version, the publisher's company line, a few words on what
// the program is, and a button with the publisher's web site that opens it in the browser.
#pragma once

#include <string>

#include "ui/dialog.h"

namespace wf {

enum AboutControlId : ControlId {
    kAboutOk = 1,
    kAboutCredits = 1023,
    kAboutCompany = 1024,
    kAboutLink = 1029,
    kAboutVersion = 1460,
};

inline constexpr const char* kAboutVersionText = "1.0.0a";
// The user setting naming the site shown when the publisher gave no web page.
inline constexpr const char* kAboutDefaultSiteSetting = "AboutDefaultSite";
inline constexpr const char* kAboutDefaultSite = "wayfetchtote.example";

class CAbout : public CDialog {
  public:
    CAbout(std::string webPage, std::string companyLine);

    // The site as the link button shows it: without a leading "http://" or "https://" and a
    // trailing "/"; the default site when the page is empty.
    static std::string LinkText(const std::string& webPage);
    // What clicking the link opens: the page (or the default site), "http://" added to a bare name.
    static std::string LinkUrl(const std::string& webPage);
    // "<app name> Version 1.0.0a".
    static std::string VersionLine();

    void OnCommand(ControlId id) override;

  protected:
    void OnInitDialog() override;

  private:
    std::string m_webPage;
    std::string m_companyLine;
};

// The About box through the back end's view; without a back end nothing is shown.
void ShowAbout(const std::string& webPage, const std::string& companyLine);

}  // namespace wf
