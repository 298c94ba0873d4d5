// CProxyMain: switches proxy use on or off and edits the HTTP, FTP and SOCKS proxy settings on three
// pages. The run opens it as a wizard page (a Next button, and Cancel asks whether to abort the
// download) when the desktop names a proxy we do not use yet; the download window's Options menu
// opens it with an OK button. Nothing is written until OK or Next, and then every setting of the
// three pages is.
//
// One view holds the controls of all three pages: a page's control is its template id plus the
// page's base (HTTP 10000, FTP 20000, SOCKS 30000); only the selected page's controls are visible.
// Passwords are only ever put in the password fields, which a view must draw masked.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "ui/dialog.h"

namespace wf {

struct BrowserProxy;
struct BrowserProxies;

enum ProxyDialogId : ControlId {
    // The dialog's own controls.
    kProxyOk = 1013,        // "Next" as a wizard page, else "OK"
    kProxyUseCheck = 1014,  // "Use Proxy Servers to connect to the Internet."
    kProxyExplain = 1015,   // shown instead of the pages while the box is off
    kProxyPicture = 1028,   // the wizard picture (template 153 only)
    kProxyCancel = 1056,
    kProxyTabs = 1096,  // the page names as items, the selection is the page shown
    // Not in the templates: for views without tabs (the terminal).
    kProxyHelp = 9,           // command: help for the shown page (F1)
    kProxyNextPage = 9001,    // command: show the next page, the dialog stays open
    kProxyHeading = 9002,     // the page shown ("HTTP Proxy (1 of 3)"), or the explanation
    kProxyEndOfInput = 9003,  // command: nobody is left to answer (a closed input)

    kProxyHttpBase = 10000,
    kProxyFtpBase = 20000,
    kProxySocksBase = 30000,

    kProxyHttpServer = kProxyHttpBase + 1426,  // host, with the history as items
    kProxyHttpPort = kProxyHttpBase + 1236,
    kProxyHttpFind = kProxyHttpBase + 1028,
    kProxyHttpForFtp = kProxyHttpBase + 1040,
    kProxyHttpNoCache = kProxyHttpBase + 1078,
    kProxyHttpLogin = kProxyHttpBase + 1042,
    kProxyHttpUser = kProxyHttpBase + 1070,
    kProxyHttpSavePass = kProxyHttpBase + 1069,  // "Remember the password"
    kProxyHttpPass = kProxyHttpBase + 1071,

    kProxyFtpServer = kProxyFtpBase + 1427,
    kProxyFtpPort = kProxyFtpBase + 1235,
    kProxyFtpFind = kProxyFtpBase + 1029,
    kProxyFtpType = kProxyFtpBase + 1050,  // the seven login types as items
    kProxyFtpWithHttp = kProxyFtpBase + 1041,
    kProxyFtpLogin = kProxyFtpBase + 1042,
    kProxyFtpUser = kProxyFtpBase + 1070,
    kProxyFtpSavePass = kProxyFtpBase + 1069,
    kProxyFtpPass = kProxyFtpBase + 1071,

    kProxySocksServer = kProxySocksBase + 1426,
    kProxySocksPort = kProxySocksBase + 1384,
    kProxySocksFind = kProxySocksBase + 1383,
    kProxySocksType = kProxySocksBase + 1385,  // "SOCKS 4", "SOCKS 5"
    kProxySocksHttp = kProxySocksBase + 1079,
    kProxySocksFtp = kProxySocksBase + 1078,
    kProxySocksLogin = kProxySocksBase + 1042,
    kProxySocksUser = kProxySocksBase + 1070,
    kProxySocksPass = kProxySocksBase + 1071,
};

// The FTP proxy login types, in list order; the setting holds the text itself.
const std::vector<std::string>& FtpProxyTypeNames();

// What the pages share: the server with its history, the port, and Find.
class CProxyPage {
  public:
    CProxyPage(ControlId base, const char* name, const char* historySection, const char* defaultPort);
    virtual ~CProxyPage() = default;
    CProxyPage(const CProxyPage&) = delete;
    CProxyPage& operator=(const CProxyPage&) = delete;

    ControlId Base() const { return m_base; }
    ControlId Id(int templateId) const { return m_base + templateId; }
    const char* Name() const { return m_name; }
    bool Owns(ControlId id) const { return id > m_base && id < m_base + 10000; }

    // Fills the controls from the settings.
    virtual void Load(IView& view) = 0;
    // Fills server, port (and what else the desktop says) from the desktop's proxy; unchanged
    // when the desktop names none for this page.
    virtual void Find(IView& view, const BrowserProxies& proxies) = 0;
    // The enabling rules of the page.
    virtual void ApplyRules(IView& view) = 0;
    // Writes the page's settings and pushes its server to the front of its history.
    virtual void Save(IView& view) = 0;
    // The user changed one of the page's controls.
    virtual void Edited(IView& view, ControlId id);

    // Every control of the page, to show or hide it.
    virtual std::vector<ControlId> Controls() const = 0;
    // False when the port is no number the page can use.
    bool PortValid(const IView& view) const;
    ControlId ServerId() const { return m_serverId; }
    ControlId PortId() const { return m_portId; }
    ControlId FindId() const { return m_findId; }

  protected:
    // The server and port from a stored "host:port" text.
    void LoadAddress(IView& view, const std::string& stored);
    void LoadServer(IView& view, const std::string& host);
    // Takes a desktop proxy address; false when there is none.
    bool FindAddress(IView& view, const std::string& address);
    // host + ":" + port, empty without a host.
    std::string AddressText(const IView& view) const;
    void PushHistory(const IView& view) const;

    ControlId m_serverId = 0;
    ControlId m_portId = 0;
    ControlId m_findId = 0;
    int m_minPort = 1;

  private:
    ControlId m_base;
    const char* m_name;
    const char* m_historySection;
    const char* m_defaultPort;
    std::vector<std::string> m_serverItems;
    int m_lastServerPick = -1;
};

// The login part of the HTTP and FTP pages, which differ only in control ids and setting names:
// the login check box, the user, "Remember the password" and the password.
struct ProxyLoginControls {
    ControlId login;
    ControlId user;
    ControlId savePass;
    ControlId pass;
    const char* needToLoginKey;
    const char* userKey;
    const char* savePassKey;
    const char* passKey;  // the stored password

    void Load(IView& view) const;
    // A login carried by the desktop's proxy URL means the proxy wants it.
    void Find(IView& view, const BrowserProxy& proxy) const;
    void ApplyRules(IView& view) const;
    // Unchecking "Remember the password" forgets the password typed.
    void Edited(IView& view, ControlId id) const;
    // The password is kept only while "Remember the password" is checked.
    void Save(const IView& view) const;
};

// The HTTP and FTP pages: their enabling rules and edits are those of their login part.
class CProxyLoginPage : public CProxyPage {
  public:
    void ApplyRules(IView& view) override;
    void Edited(IView& view, ControlId id) override;

  protected:
    CProxyLoginPage(ControlId base, const char* name, const char* historySection, const char* defaultPort,
                    const ProxyLoginControls& login);

    const ProxyLoginControls m_login;
};

class CConfigProxyHttpTab : public CProxyLoginPage {
  public:
    CConfigProxyHttpTab();
    void Load(IView& view) override;
    void Find(IView& view, const BrowserProxies& proxies) override;
    void Save(IView& view) override;
    std::vector<ControlId> Controls() const override;
};

class CConfigProxyFtpTab : public CProxyLoginPage {
  public:
    CConfigProxyFtpTab();
    void Load(IView& view) override;
    void Find(IView& view, const BrowserProxies& proxies) override;
    void Save(IView& view) override;
    std::vector<ControlId> Controls() const override;
};

class CConfigProxySocksTab : public CProxyPage {
  public:
    CConfigProxySocksTab();
    void Load(IView& view) override;
    void Find(IView& view, const BrowserProxies& proxies) override;
    void ApplyRules(IView& view) override;
    void Save(IView& view) override;
    std::vector<ControlId> Controls() const override;
};

class CProxyMain : public CDialog {
  public:
    // templateId: 153 (with the wizard picture) or 164 (without), as the run's layout chose.
    explicit CProxyMain(bool asWizardPage, int templateId = 153);

    void OnCommand(ControlId id) override;
    void OnEdited(ControlId id) override;

    bool IsWizardPage() const { return m_wizard; }
    int TemplateId() const { return m_templateId; }
    // The page shown: 0 HTTP, 1 FTP, 2 SOCKS.
    int CurrentPage() const { return m_page; }

  protected:
    void OnInitDialog() override;

  private:
    // The box's state onto the tabs, the explanation and the pages.
    void ApplyUseProxy();
    void ShowPage(int page);
    void FindAll();
    void FindAll(const BrowserProxies& proxies);
    // OK or Next: false (and nothing written) when a port is refused.
    bool Accept();
    void Cancel();

    bool m_wizard;
    int m_templateId;
    int m_page = 0;
    CConfigProxyHttpTab m_http;
    CConfigProxyFtpTab m_ftp;
    CConfigProxySocksTab m_socks;
    std::array<CProxyPage*, 3> m_pages;
};

// Opens the dialog in the view of DialogKind::Proxy and waits for it. IDOK when the settings were
// written, IDCANCEL otherwise (also when no view can be made: then nothing is shown or written).
int RunProxyDialog(bool asWizardPage, int templateId = 153);

}  // namespace wf
