#include "ui/proxy_dialog.h"

#include <cstdio>

#include "app/app_name.h"
#include "app/settings.h"
#include "engine/proxy_settings.h"
#include "res/strings.h"
#include "ui/dialog_views.h"
#include "ui/help.h"
#include "util/text.h"

namespace wf {

namespace {

constexpr const char* kTitle = "Proxy Server Settings";
constexpr const char* kUseProxyText = "Use Proxy Servers to connect to the Internet.";
constexpr const char* kExplainText =
    "Most computers reach the Internet directly. Check the box above only when your network makes "
    "XWayfetchToteX connect through a proxy server; you can then set the HTTP, FTP and SOCKS proxies.";
constexpr const char* kNextText = "Next";
constexpr const char* kOkText = "OK";
constexpr const char* kCancelText = "Cancel";
constexpr const char* kNextPageText = "Next page";
constexpr const char* kFindText = "Find";
// The placeholders take the page name first and the lowest port second, the order in which Format
// passes them.
constexpr const char* kBadPortText = "The port of the %s must be a number from %d to 65535.";

constexpr const char* kHttpForFtpText = "Use HTTP Proxy for FTP addresses.";
constexpr const char* kHttpNoCacheText = "Tell HTTP Proxy server to not use caches.";
constexpr const char* kHttpLoginText = "Login to HTTP Proxy server:";
constexpr const char* kFtpWithHttpText = "Use HTTP protocol with FTP Proxy server.";
constexpr const char* kFtpLoginText = "Login to FTP Proxy server:";
constexpr const char* kSocksHttpText = "Use SOCKS Proxy with HTTP connections.";
constexpr const char* kSocksFtpText = "Use SOCKS Proxy with FTP connections.";
constexpr const char* kSocksLoginText = "Login to SOCKS Proxy server:";
// The check box beside the password says what it does: keep the password for the next runs.
constexpr const char* kSavePassText = "Remember the password";
constexpr const char* kNoServerText =
    "Type the address of a proxy server, or turn off \"Use Proxy Servers to connect to the Internet.\"";

// This text must stay equal to the entry at index 3 of FtpProxyTypeNames, because the FTP page's
// Load falls back to that index and its Save falls back to this text.
constexpr const char* kDefaultFtpType = "USER with no login";
// A history section holds its servers under the keys "0" to "9", the newest at "0".
constexpr int kHistoryEntries = 10;
// Five digits are enough for 65535, and the limit keeps the sum in PortValid at 99999 or less, so
// it cannot overflow.
constexpr size_t kPortChars = 5;

// The index is the meaning: the SOCKS page treats selection 1 as SOCKS 5 and anything else as
// SOCKS 4, so the order must not change.
const std::vector<std::string>& SocksTypeNames() {
    static const std::vector<std::string> names = {"SOCKS 4", "SOCKS 5"};
    return names;
}

struct HostPort {
    std::string host;
    std::string port;
};

// A stored or desktop address as host and port, split at the first ":" (after the brackets of an
// IPv6 address). A URL form ("http://user:pw@host:3128/") gives only its server: a login never
// lands in a server field.
HostPort SplitAddress(std::string_view text) {
    std::string t = Trim(text);
    if (size_t scheme = t.find("://"); scheme != std::string::npos) {
        t.erase(0, scheme + 3);
        if (size_t slash = t.find('/'); slash != std::string::npos) t.erase(slash);
    }
    // The last "@" counts, so a password that contains one is removed whole: "u:p@q@host:21"
    // becomes "host:21".
    if (size_t at = t.rfind('@'); at != std::string::npos) t.erase(0, at + 1);
    size_t colon = std::string::npos;
    // The colons inside the brackets belong to the address. "[::1]:8080" gives the host "[::1]",
    // brackets kept, and the port "8080"; without a closing bracket the whole text is the host.
    if (!t.empty() && t.front() == '[') {
        size_t close = t.find(']');
        if (close != std::string::npos) colon = t.find(':', close);
    } else {
        colon = t.find(':');
    }
    HostPort out;
    // Without a colon the length is npos, so substr takes the whole text as host and the port
    // stays empty for the caller to fill.
    out.host = Trim(std::string_view(t).substr(0, colon));
    if (colon != std::string::npos) out.port = Trim(std::string_view(t).substr(colon + 1));
    return out;
}

bool HistoryOn() {
    return ReadInt("HistoryLists", 1) != 0;
}

// The same rule as BrowserHasProxy, on proxies read once.
bool NamesProxy(const BrowserProxies& proxies) {
    // A loopback address followed by a port does not count as a desktop proxy. SOCKS is not looked
    // at either, so a desktop that names just a SOCKS proxy does not switch the box on.
    auto usable = [](const std::string& address) {
        return !address.empty() && !StartsWithNoCase(address, "127.0.0.1:") &&
               !StartsWithNoCase(address, "localhost:");
    };
    return usable(proxies.http.address) || usable(proxies.ftp.address);
}

// Text past 255 characters is cut by snprintf, which still ends the buffer with a null.
std::string Format(const char* format, const std::string& text, int number) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, text.c_str(), number);
    return buffer;
}

}  // namespace

// The chosen entry is stored as its text and found again by comparing text. Rewording an entry
// therefore makes settings stored with the old wording fall back to the default type.
const std::vector<std::string>& FtpProxyTypeNames() {
    static const std::vector<std::string> names = {"CONNECT Address",
                                                   "OPEN Address",
                                                   "SITE Address",
                                                   kDefaultFtpType,
                                                   "USER after login",
                                                   "USER User@ProxyUser@Server",
                                                   "USER User@Server ProxyUser"};
    return names;
}

// ---- The common part of a page ----

CProxyPage::CProxyPage(ControlId base, const char* name, const char* historySection, const char* defaultPort)
    : m_base(base), m_name(name), m_historySection(historySection), m_defaultPort(defaultPort) {}

void CProxyPage::Edited(IView& view, ControlId id) {
    if (id != m_serverId) return;
    // Picking an entry of the history puts it in the server field.
    const int pick = view.Selection(m_serverId);
    // Acts only when the selection has moved since the last call. Typing in the field can arrive
    // here with the old entry still selected, and copying that entry again would overwrite what
    // was typed.
    if (pick >= 0 && pick != m_lastServerPick && pick < static_cast<int>(m_serverItems.size()))
        view.SetText(m_serverId, m_serverItems[static_cast<size_t>(pick)]);
    // Remembering -1 too lets the user pick the same entry again after the selection was cleared.
    m_lastServerPick = pick;
}

// Accepts an empty port, since AddressText fills in the default for HTTP and FTP and the SOCKS
// page stores it empty. Otherwise it takes one to five digits within the page's range: "08080"
// passes as 8080, "70000" fails the upper limit, and "0" passes only where m_minPort is 0.
bool CProxyPage::PortValid(const IView& view) const {
    const std::string port = Trim(view.Text(m_portId));
    if (port.empty()) return true;
    if (port.size() > kPortChars) return false;
    long value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value >= m_minPort && value <= 65535;
}

void CProxyPage::LoadAddress(IView& view, const std::string& stored) {
    HostPort address = SplitAddress(stored);
    // A host stored without a port shows the page's default, such as 80 on the HTTP page. With no
    // host the port field is not given a default.
    if (!address.host.empty() && address.port.empty()) address.port = m_defaultPort;
    if (address.port.size() > kPortChars) address.port.resize(kPortChars);
    LoadServer(view, address.host);
    view.SetText(m_portId, address.port);
}

// Builds the drop-down list with the current host first and the stored history after it, skipping
// blanks and repeats that differ only in case. The list can reach eleven items: the host and ten
// history entries. With history switched off it holds at most the host.
void CProxyPage::LoadServer(IView& view, const std::string& host) {
    m_serverItems.clear();
    if (!host.empty()) m_serverItems.push_back(host);
    if (HistoryOn()) {
        for (int i = 0; i < kHistoryEntries; ++i) {
            const std::string entry = Trim(ReadText(m_historySection, std::to_string(i), ""));
            if (entry.empty()) continue;
            bool known = false;
            for (const std::string& item : m_serverItems) known = known || EqualsNoCase(item, entry);
            if (!known) m_serverItems.push_back(entry);
        }
    }
    view.SetText(m_serverId, host);
    view.SetItems(m_serverId, m_serverItems);
    // A host that is present is item 0, so the remembered pick equals the selection made next, and
    // a later edit is not mistaken for a new pick.
    m_lastServerPick = host.empty() ? -1 : 0;
    view.Select(m_serverId, m_lastServerPick);
}

// Returns false before touching a field when the address has no host, which callers use to leave
// the rest of their page alone too. The server list is not rebuilt here, so the found host is text
// in the field and not a new item.
bool CProxyPage::FindAddress(IView& view, const std::string& address) {
    HostPort found = SplitAddress(address);
    if (found.host.empty()) return false;
    if (found.port.empty()) found.port = m_defaultPort;
    if (found.port.size() > kPortChars) found.port.resize(kPortChars);
    view.SetText(m_serverId, found.host);
    view.SetText(m_portId, found.port);
    return true;
}

// An empty port is replaced by the page's default, so host "abc" on the FTP page is stored as
// "abc:21". A port without a host is dropped.
std::string CProxyPage::AddressText(const IView& view) const {
    const std::string host = Trim(view.Text(m_serverId));
    if (host.empty()) return "";
    std::string port = Trim(view.Text(m_portId));
    return host + ":" + (port.empty() ? std::string(m_defaultPort) : port);
}

// Moves the server to the front and keeps the order of the others. With "a", "b", "c" stored and
// "B" in the field, the keys become "B", "a", "c": the comparison ignores case and the new
// spelling wins. An empty server or history switched off leaves the stored list as it is.
void CProxyPage::PushHistory(const IView& view) const {
    const std::string server = Trim(view.Text(m_serverId));
    if (server.empty() || !HistoryOn()) return;
    std::vector<std::string> entries = {server};
    // The old entries are gathered before anything is written, because writing key "0" first would
    // destroy an entry still to be read. The size limit counts the new server, so from ten other
    // entries the last one drops out.
    for (int i = 0; i < kHistoryEntries && static_cast<int>(entries.size()) < kHistoryEntries; ++i) {
        const std::string entry = Trim(ReadText(m_historySection, std::to_string(i), ""));
        if (entry.empty()) continue;
        bool known = false;
        for (const std::string& e : entries) known = known || EqualsNoCase(e, entry);
        if (!known) entries.push_back(entry);
    }
    // Rewrites the keys without gaps and deletes those past the end, so an entry that moved up
    // does not also remain under its old key.
    for (int i = 0; i < kHistoryEntries; ++i) {
        const std::string key = std::to_string(i);
        if (i < static_cast<int>(entries.size()))
            WriteText(m_historySection, key, entries[static_cast<size_t>(i)]);
        else if (UserProfile().HasValue(m_historySection, key))
            UserProfile().DeleteValue(m_historySection, key);
    }
}

// ---- The login of the HTTP and FTP pages ----

void ProxyLoginControls::Load(IView& view) const {
    view.SetCheck(login, ReadInt(needToLoginKey, 0) != 0);
    view.SetText(user, ReadText(userKey, ""));
    // Remembering the password is on by default, while the login box above is off.
    view.SetCheck(savePass, ReadInt(savePassKey, 1) != 0);
    view.SetText(pass, ReadStoredPassword(passKey));
}

// Without a user name the login fields keep what they had. A user without a password sets the user
// and leaves the password field and its box alone.
void ProxyLoginControls::Find(IView& view, const BrowserProxy& proxy) const {
    if (proxy.user.empty()) return;
    view.SetCheck(login, true);
    view.SetText(user, proxy.user);
    if (!proxy.password.empty()) {
        // The box has to be on with the password, or ApplyRules would disable the field and Save
        // would store an empty text in its place.
        view.SetCheck(savePass, true);
        view.SetText(pass, proxy.password);
    }
}

// The password field depends on both boxes, the user field and the "Password:" box on the login
// box alone. Disabling a control does not clear it.
void ProxyLoginControls::ApplyRules(IView& view) const {
    const bool on = view.IsChecked(login);
    view.Enable(user, on);
    view.Enable(savePass, on);
    view.Enable(pass, on && view.IsChecked(savePass));
}

void ProxyLoginControls::Edited(IView& view, ControlId id) const {
    if (id == savePass && !view.IsChecked(savePass)) view.SetText(pass, "");
}

// Stores the user and password even while the login box is off, so switching login on again later
// finds them.
void ProxyLoginControls::Save(const IView& view) const {
    WriteInt(needToLoginKey, view.IsChecked(login) ? 1 : 0);
    WriteText(userKey, view.Text(user));
    const bool keep = view.IsChecked(savePass);
    WriteStoredPassword(passKey, keep ? view.Text(pass) : std::string());
    WriteInt(savePassKey, keep ? 1 : 0);
}

CProxyLoginPage::CProxyLoginPage(ControlId base, const char* name, const char* historySection,
                                 const char* defaultPort, const ProxyLoginControls& login)
    : CProxyPage(base, name, historySection, defaultPort), m_login(login) {}

void CProxyLoginPage::ApplyRules(IView& view) {
    m_login.ApplyRules(view);
}

void CProxyLoginPage::Edited(IView& view, ControlId id) {
    CProxyPage::Edited(view, id);
    m_login.Edited(view, id);
}

// ---- HTTP ----

CConfigProxyHttpTab::CConfigProxyHttpTab()
    : CProxyLoginPage(
          kProxyHttpBase, "HTTP Proxy", "ProxyHttp", "80",
          {kProxyHttpLogin, kProxyHttpUser, kProxyHttpSavePass, kProxyHttpPass, "ProxyHttpNeedToLogin",
           "ProxyHttpLoginUser", "ProxyHttpLoginSavePass", "ProxyHttpLoginPass"}) {
    // The base class starts these ids at 0 and its helpers work through them, so each page's
    // constructor has to set them.
    m_serverId = kProxyHttpServer;
    m_portId = kProxyHttpPort;
    m_findId = kProxyHttpFind;
}

std::vector<ControlId> CConfigProxyHttpTab::Controls() const {
    // ShowPage shows and hides exactly the ids listed here. A control added to the page but left
    // out of this list would not follow the page changes.
    return {kProxyHttpServer, kProxyHttpPort, kProxyHttpFind,     kProxyHttpForFtp, kProxyHttpNoCache,
            kProxyHttpLogin,  kProxyHttpUser, kProxyHttpSavePass, kProxyHttpPass};
}

void CConfigProxyHttpTab::Load(IView& view) {
    view.SetText(kProxyHttpFind, kFindText);
    view.SetText(kProxyHttpForFtp, kHttpForFtpText);
    view.SetText(kProxyHttpNoCache, kHttpNoCacheText);
    view.SetText(kProxyHttpLogin, kHttpLoginText);
    view.SetText(kProxyHttpSavePass, kSavePassText);

    LoadAddress(view, ReadText("Proxy", ""));
    view.SetCheck(kProxyHttpForFtp, ReadInt("ProxyHttpForFtp", 0) != 0);
    view.SetCheck(kProxyHttpNoCache, ReadInt("HTTPNoCache", 1) != 0);
    m_login.Load(view);
}

void CConfigProxyHttpTab::Find(IView& view, const BrowserProxies& proxies) {
    // The login is taken only together with a server, so a desktop login is not mixed with a
    // server the desktop did not name.
    if (FindAddress(view, proxies.http.address)) m_login.Find(view, proxies.http);
}

void CConfigProxyHttpTab::Save(IView& view) {
    WriteText("Proxy", AddressText(view));
    WriteInt("ProxyHttpForFtp", view.IsChecked(kProxyHttpForFtp) ? 1 : 0);
    m_login.Save(view);
    WriteInt("HTTPNoCache", view.IsChecked(kProxyHttpNoCache) ? 1 : 0);
    PushHistory(view);
}

// ---- FTP ----

CConfigProxyFtpTab::CConfigProxyFtpTab()
    : CProxyLoginPage(kProxyFtpBase, "FTP Proxy", "ProxyFtp", "21",
                      {kProxyFtpLogin, kProxyFtpUser, kProxyFtpSavePass, kProxyFtpPass, "ProxyNeedToLogin",
                       "ProxyLoginUser", "ProxyLoginSavePass", "ProxyLoginPass"}) {
    m_serverId = kProxyFtpServer;
    m_portId = kProxyFtpPort;
    m_findId = kProxyFtpFind;
}

std::vector<ControlId> CConfigProxyFtpTab::Controls() const {
    return {kProxyFtpServer, kProxyFtpPort, kProxyFtpFind,     kProxyFtpType, kProxyFtpWithHttp,
            kProxyFtpLogin,  kProxyFtpUser, kProxyFtpSavePass, kProxyFtpPass};
}

void CConfigProxyFtpTab::Load(IView& view) {
    view.SetText(kProxyFtpFind, kFindText);
    view.SetText(kProxyFtpWithHttp, kFtpWithHttpText);
    view.SetText(kProxyFtpLogin, kFtpLoginText);
    view.SetText(kProxyFtpSavePass, kSavePassText);

    LoadAddress(view, ReadText("ProxyFTP", ""));
    const std::vector<std::string>& types = FtpProxyTypeNames();
    view.SetItems(kProxyFtpType, types);
    // The setting is the type's text, so it is looked up regardless of case: "site address"
    // selects index 2, and a text that matches no entry leaves index 3.
    const std::string stored = Trim(ReadText("ProxyFtpType", kDefaultFtpType));
    int selected = 3;  // "USER with no login"
    for (size_t i = 0; i < types.size(); ++i)
        if (EqualsNoCase(types[i], stored)) selected = static_cast<int>(i);
    view.Select(kProxyFtpType, selected);
    view.SetCheck(kProxyFtpWithHttp, ReadInt("ProxyFtpWithHttp", 0) != 0);
    // The setting names behind this login start with "ProxyLogin" or "ProxyNeed", without "Ftp" in
    // them, unlike the HTTP page's. Renaming them to match would lose stored logins.
    m_login.Load(view);
}

void CConfigProxyFtpTab::Find(IView& view, const BrowserProxies& proxies) {
    if (FindAddress(view, proxies.ftp.address)) m_login.Find(view, proxies.ftp);
}

void CConfigProxyFtpTab::Save(IView& view) {
    WriteText("ProxyFTP", AddressText(view));
    WriteInt("ProxyFtpWithHttp", view.IsChecked(kProxyFtpWithHttp) ? 1 : 0);
    m_login.Save(view);
    const std::vector<std::string>& types = FtpProxyTypeNames();
    // The selection is checked against the list before it is used as an index, because a view may
    // report no selection; the default type is stored then.
    const int selected = view.Selection(kProxyFtpType);
    WriteText("ProxyFtpType", selected >= 0 && selected < static_cast<int>(types.size())
                                  ? types[static_cast<size_t>(selected)]
                                  : std::string(kDefaultFtpType));
    PushHistory(view);
}

// ---- SOCKS ----

CConfigProxySocksTab::CConfigProxySocksTab()
    : CProxyPage(kProxySocksBase, "SOCKS Proxy", "ProxySocks", "1080") {
    m_serverId = kProxySocksServer;
    m_portId = kProxySocksPort;
    m_findId = kProxySocksFind;
    m_minPort = 0;  // 0 stands for the usual 1080
}

std::vector<ControlId> CConfigProxySocksTab::Controls() const {
    return {kProxySocksServer, kProxySocksPort,  kProxySocksFind, kProxySocksType, kProxySocksHttp,
            kProxySocksFtp,    kProxySocksLogin, kProxySocksUser, kProxySocksPass};
}

void CConfigProxySocksTab::Load(IView& view) {
    view.SetText(kProxySocksFind, kFindText);
    view.SetText(kProxySocksHttp, kSocksHttpText);
    view.SetText(kProxySocksFtp, kSocksFtpText);
    view.SetText(kProxySocksLogin, kSocksLoginText);

    // SOCKS keeps host and port in two settings, so nothing is split here and no default port is
    // filled in: an empty port is shown empty.
    LoadServer(view, Trim(ReadText("ProxySOCKS", "")));
    std::string port = Trim(ReadText("ProxySOCKSPort", ""));
    if (port.size() > kPortChars) port.resize(kPortChars);
    view.SetText(kProxySocksPort, port);
    view.SetItems(kProxySocksType, SocksTypeNames());
    // A stored value other than 0 means SOCKS 5, and a missing setting means SOCKS 4.
    view.Select(kProxySocksType, ReadInt("ProxySOCKSType", 0) != 0 ? 1 : 0);
    view.SetCheck(kProxySocksHttp, ReadInt("ProxySOCKSHttp", 1) != 0);
    view.SetCheck(kProxySocksFtp, ReadInt("ProxySOCKSFtp", 1) != 0);
    view.SetCheck(kProxySocksLogin, ReadInt("ProxySOCKSLogin", 0) != 0);
    view.SetText(kProxySocksUser, ReadText("ProxySOCKSUser", ""));
    view.SetText(kProxySocksPass, ReadStoredPassword("ProxySOCKSPass"));
}

void CConfigProxySocksTab::Find(IView& view, const BrowserProxies& proxies) {
    if (!FindAddress(view, proxies.socks.address)) return;
    // A version other than 4 counts as SOCKS 5, including a value that was not set to either.
    const bool socks5 = proxies.socks.socksVersion != 4;
    view.Select(kProxySocksType, socks5 ? 1 : 0);
    // The login is taken for SOCKS 5 alone, matching ApplyRules, which enables the login controls
    // only for that type. Unlike on the other pages, the password is replaced even when the
    // desktop gives none, so an old one does not stay beside a new user.
    if (socks5 && !proxies.socks.user.empty()) {
        view.SetCheck(kProxySocksLogin, true);
        view.SetText(kProxySocksUser, proxies.socks.user);
        view.SetText(kProxySocksPass, proxies.socks.password);
    }
}

// Works in two steps: the type enables the login box, and the type with the box enables user and
// password. Changing to SOCKS 4 leaves the box ticked but disabled, so changing back restores the
// login.
void CConfigProxySocksTab::ApplyRules(IView& view) {
    const bool socks5 = view.Selection(kProxySocksType) == 1;
    const bool login = socks5 && view.IsChecked(kProxySocksLogin);
    view.Enable(kProxySocksLogin, socks5);
    view.Enable(kProxySocksUser, login);
    view.Enable(kProxySocksPass, login);
}

void CConfigProxySocksTab::Save(IView& view) {
    WriteText("ProxySOCKS", Trim(view.Text(kProxySocksServer)));
    // Stored as typed, so an empty port or 0 goes into the setting unchanged instead of becoming
    // 1080.
    WriteText("ProxySOCKSPort", Trim(view.Text(kProxySocksPort)));
    WriteInt("ProxySOCKSType", view.Selection(kProxySocksType) == 1 ? 1 : 0);
    WriteInt("ProxySOCKSLogin", view.IsChecked(kProxySocksLogin) ? 1 : 0);
    WriteInt("ProxySOCKSFtp", view.IsChecked(kProxySocksFtp) ? 1 : 0);
    WriteInt("ProxySOCKSHttp", view.IsChecked(kProxySocksHttp) ? 1 : 0);
    WriteText("ProxySOCKSUser", view.Text(kProxySocksUser));
    // This page has no box for remembering the password, so the field's content is stored whatever
    // the login box says.
    WriteStoredPassword("ProxySOCKSPass", view.Text(kProxySocksPass));
    PushHistory(view);
}

// ---- The dialog ----

CProxyMain::CProxyMain(bool asWizardPage, int templateId)
    : m_wizard(asWizardPage), m_templateId(templateId), m_pages{&m_http, &m_ftp, &m_socks} {}

// The order matters: the pages load their stored values first so that the desktop's can replace
// them, and the box is set before ApplyUseProxy, which reads it to decide what is visible.
void CProxyMain::OnInitDialog() {
    IView& view = View();
    view.SetTitle(ApplyAppName(kTitle));
    view.SetText(kProxyUseCheck, kUseProxyText);
    view.SetText(kProxyExplain, ApplyAppName(kExplainText));
    view.SetText(kProxyOk, m_wizard ? kNextText : kOkText);
    view.SetText(kProxyCancel, kCancelText);
    view.SetText(kProxyNextPage, kNextPageText);
    view.Show(kProxyPicture, m_templateId == 153);
    view.SetDefaultButton(kProxyOk);
    for (CProxyPage* page : m_pages) page->Load(view);

    // From the Options menu the box shows what is in use, so OK keeps it. As a wizard page the
    // dialog stands for the question "use the desktop's proxy?": the box starts on, with the
    // desktop's proxies in the pages, so Next takes them and unticking the box declines.
    bool use = ReadInt("UseProxy", 0) != 0;
    if (m_wizard && !use) {
        // Read once, so the test and the filling of the pages work on the same answer.
        const BrowserProxies proxies = ReadBrowserProxies();
        if (NamesProxy(proxies)) {
            use = true;
            FindAll(proxies);
        }
    }
    view.SetCheck(kProxyUseCheck, use);
    m_page = 0;
    // Needed even though FindAll applies the rules, because FindAll runs only when a wizard page
    // takes over the desktop's proxies.
    for (CProxyPage* page : m_pages) page->ApplyRules(view);
    ApplyUseProxy();
}

// Brings everything that depends on the box in line with it. While it is off the tab list is
// emptied and has no selection, but m_page is kept, so ticking the box again returns to the same
// page.
void CProxyMain::ApplyUseProxy() {
    IView& view = View();
    const bool on = view.IsChecked(kProxyUseCheck);
    view.Show(kProxyExplain, !on);
    view.Show(kProxyTabs, on);
    view.Show(kProxyNextPage, on);
    std::vector<std::string> names;
    if (on)
        for (CProxyPage* page : m_pages) names.push_back(page->Name());
    view.SetItems(kProxyTabs, names);
    view.Select(kProxyTabs, on ? m_page : -1);
    ShowPage(m_page);
}

// Expects a page from 0 to 2, as it is used as an index without a check; callers test or wrap it
// first. It also serves the state with the box off, when every page's controls are hidden.
void CProxyMain::ShowPage(int page) {
    IView& view = View();
    // Set before the tab is selected below, so if a view reports that selection as an edit,
    // OnEdited finds the page already current and stops there.
    m_page = page;
    const bool on = view.IsChecked(kProxyUseCheck);
    for (size_t i = 0; i < m_pages.size(); ++i)
        for (ControlId id : m_pages[i]->Controls()) view.Show(id, on && static_cast<int>(i) == page);
    if (!on) {
        // A view without tabs shows the heading, so it carries the explanation while no page is
        // visible. The text is read back from the control that OnInitDialog filled.
        view.SetText(kProxyHeading, view.Text(kProxyExplain));
        return;
    }
    view.Select(kProxyTabs, page);
    // Pages count from 0 inside and from 1 for the user: page 1 gives "FTP Proxy (2 of 3)".
    view.SetText(kProxyHeading, std::string(m_pages[static_cast<size_t>(page)]->Name()) + " (" +
                                    std::to_string(page + 1) + " of " + std::to_string(m_pages.size()) + ")");
    view.SetFocus(m_pages[static_cast<size_t>(page)]->ServerId());
}

void CProxyMain::FindAll() {
    FindAll(ReadBrowserProxies());
}

void CProxyMain::FindAll(const BrowserProxies& proxies) {
    for (CProxyPage* page : m_pages) {
        page->Find(View(), proxies);
        // Find may tick login boxes or change the SOCKS type, so the enabling is worked out again
        // after it.
        page->ApplyRules(View());
    }
}

void CProxyMain::OnEdited(ControlId id) {
    IView& view = View();
    if (id == kProxyUseCheck) {
        // Switching proxies on starts from what the desktop uses.
        if (view.IsChecked(kProxyUseCheck)) FindAll();
        ApplyUseProxy();
        return;
    }
    if (id == kProxyTabs) {
        const int selected = view.Selection(kProxyTabs);
        // Ignores no selection and the page already shown; showing that page again would move the
        // focus back to its server field.
        if (selected >= 0 && selected < static_cast<int>(m_pages.size()) && selected != m_page)
            ShowPage(selected);
        return;
    }
    for (CProxyPage* page : m_pages) {
        // The bases are 10000 apart, so an id belongs to at most one page: 21427 lies between
        // 20000 and 30000 and goes to FTP.
        if (!page->Owns(id)) continue;
        page->Edited(view, id);
        // Runs after Edited, so the rules see the fields as the page left them.
        page->ApplyRules(view);
        return;
    }
}

void CProxyMain::OnCommand(ControlId id) {
    switch (id) {
        case kProxyOk:
        case IDOK:
            if (Accept()) EndDialog(IDOK);
            return;
        case kProxyCancel:
        case IDCANCEL:
            Cancel();
            return;
        case kPictureControl:
            OpenPictureLink();
            return;
        case kProxyHelp:
            // The HTTP and FTP pages have a help topic; the SOCKS page has none.
            if (m_page == 0 || m_page == 1) ShowHelp(kHelpTopicProxy);
            return;
        case kProxyNextPage:
            if (View().IsChecked(kProxyUseCheck)) ShowPage((m_page + 1) % static_cast<int>(m_pages.size()));
            return;
        case kProxyEndOfInput:
            // A closed input cannot answer the abort question. A wizard page goes on with what it
            // proposes, as Next would (its box follows the desktop); the Options form changes nothing.
            if (m_wizard && Accept()) {
                EndDialog(IDOK);
            } else {
                EndDialog(IDCANCEL);
            }
            return;
        default:
            break;
    }
    for (CProxyPage* page : m_pages) {
        if (id != page->FindId()) continue;
        page->Find(View(), ReadBrowserProxies());
        page->ApplyRules(View());
        return;
    }
}

bool CProxyMain::Accept() {
    IView& view = View();
    for (size_t i = 0; i < m_pages.size(); ++i) {
        CProxyPage& page = *m_pages[i];
        if (page.PortValid(view)) continue;
        ShowMessageBox(ApplyAppName(Format(kBadPortText, page.Name(), &page == &m_socks ? 0 : 1)),
                       MB_OK | MB_ICONEXCLAMATION);
        if (view.IsChecked(kProxyUseCheck)) ShowPage(static_cast<int>(i));
        view.SetFocus(page.PortId());
        return false;
    }
    // Proxies on with no server named at all would send every download nowhere.
    if (view.IsChecked(kProxyUseCheck)) {
        bool named = false;
        for (CProxyPage* page : m_pages) named = named || !Trim(view.Text(page->ServerId())).empty();
        if (!named) {
            ShowMessageBox(ApplyAppName(kNoServerText), MB_OK | MB_ICONEXCLAMATION);
            ShowPage(0);
            view.SetFocus(m_http.ServerId());
            return false;
        }
    }
    WriteInt("UseProxy", view.IsChecked(kProxyUseCheck) ? 1 : 0);
    for (CProxyPage* page : m_pages) page->Save(view);
    return true;
}

// Only a wizard page asks first, and an answer other than Yes keeps the dialog open. There is
// nothing to undo, as settings are written in Accept alone.
void CProxyMain::Cancel() {
    if (m_wizard && ShowMessageBox(AppText(IDS_SAVE_REALLY_ABORT), MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    EndDialog(IDCANCEL);
}

int RunProxyDialog(bool asWizardPage, int templateId) {
    // Declared before the dialog so that it is destroyed after it, since the dialog works on this
    // view by reference.
    std::unique_ptr<CViewState> view = CreateDialogView(DialogKind::Proxy);
    if (!view) return IDCANCEL;
    CProxyMain dialog(asWizardPage, templateId);
    return dialog.DoModal(*view) == IDOK ? IDOK : IDCANCEL;
}

}  // namespace wf
