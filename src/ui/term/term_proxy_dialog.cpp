#include "ui/term/term_proxy_dialog.h"

#include "ui/proxy_dialog.h"
#include "ui/term/term_view.h"

namespace wf {

void LayOutProxyDialog(CTermView& view) {
    using Kind = CTermView::FieldKind;
    // The page shown, or the explanation while proxies are off.
    view.AddTextControl(kProxyHeading);

    // Only the fields of the page shown are visible, so only those are asked.
    view.AddField(kProxyUseCheck, "Use proxy servers", Kind::Check);

    view.AddField(kProxyHttpServer, "HTTP proxy server", Kind::Text);
    view.AddField(kProxyHttpPort, "Port", Kind::Text);
    view.AddField(kProxyHttpForFtp, "Use HTTP proxy for FTP addresses", Kind::Check);
    view.AddField(kProxyHttpNoCache, "Tell the proxy not to use caches", Kind::Check);
    view.AddField(kProxyHttpLogin, "Login to the HTTP proxy", Kind::Check);
    view.AddField(kProxyHttpUser, "User name", Kind::Text);
    view.AddField(kProxyHttpSavePass, "Remember the password", Kind::Check);
    view.AddField(kProxyHttpPass, "Password", Kind::Password);

    view.AddField(kProxyFtpServer, "FTP proxy server", Kind::Text);
    view.AddField(kProxyFtpPort, "Port", Kind::Text);
    view.AddField(kProxyFtpType, "FTP proxy type", Kind::Choice);
    view.AddField(kProxyFtpWithHttp, "Use HTTP with the FTP proxy", Kind::Check);
    view.AddField(kProxyFtpLogin, "Login to the FTP proxy", Kind::Check);
    view.AddField(kProxyFtpUser, "User name", Kind::Text);
    view.AddField(kProxyFtpSavePass, "Remember the password", Kind::Check);
    view.AddField(kProxyFtpPass, "Password", Kind::Password);

    view.AddField(kProxySocksServer, "SOCKS proxy server", Kind::Text);
    view.AddField(kProxySocksPort, "Port", Kind::Text);
    view.AddField(kProxySocksType, "SOCKS proxy type", Kind::Choice);
    view.AddField(kProxySocksHttp, "Use SOCKS with HTTP connections", Kind::Check);
    view.AddField(kProxySocksFtp, "Use SOCKS with FTP connections", Kind::Check);
    view.AddField(kProxySocksLogin, "Login to the SOCKS proxy", Kind::Check);
    view.AddField(kProxySocksUser, "User name", Kind::Text);
    view.AddField(kProxySocksPass, "Password", Kind::Password);

    // Each page's Find is visible with its page only. "Next" (or "OK") comes before "Next page", so
    // the key n takes the dialog's own button.
    view.AddButton(kProxyHttpFind);
    view.AddButton(kProxyFtpFind);
    view.AddButton(kProxySocksFind);
    view.AddButton(kProxyOk);
    view.AddButton(kProxyNextPage);
    view.AddButton(kProxyCancel);
    view.SetEndOfInputCommand(kProxyEndOfInput);
}

}  // namespace wf
