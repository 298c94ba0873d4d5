// The FTP login dialogue, directly or through an FTP proxy in one of its seven login styles, as
// plain data: which server the control connection goes to, and the ordered commands the client
// sends, each with the condition under which it is sent. The client walks the plan with
// NextFtpLoginStep on every complete reply; nothing here touches a socket, a setting or a log.
//
// The port suffix rule: a line naming the target server carries ":port" only when the port is not
// 21. An IPv6 address in such a line is written in brackets ("[::1]:2121", "[::1]").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wf {

enum class FtpProxyType {
    None,                     // no FTP proxy: the server itself is logged in to
    Connect,                  // "CONNECT Address"
    Open,                     // "OPEN Address"
    Site,                     // "SITE Address"
    UserAtServerProxyUser,    // "USER User@Server ProxyUser"
    UserAtProxyUserAtServer,  // "USER User@ProxyUser@Server"
    UserNoLogin,              // "USER with no login" (the default)
    UserAfterLogin,           // "USER after login"
};

// The setting text of "ProxyFtpType" (compared ignoring case and surrounding blanks) as a type;
// any other text, empty included, gives the default UserNoLogin. Never gives None.
FtpProxyType FtpProxyTypeFromText(std::string_view text);
// The setting text of a type ("USER with no login"); empty for None.
const char* FtpProxyTypeText(FtpProxyType type);

struct FtpLoginInput {
    FtpProxyType type = FtpProxyType::None;
    // The FTP proxy ("ProxyFTP"); unused for None.
    std::string proxyHost;
    uint16_t proxyPort = 21;
    // "ProxyLoginUser" and the unscrambled "ProxyLoginPass" while "ProxyNeedToLogin" is on and the
    // proxy is in use; empty otherwise. Ignored for None.
    std::string proxyUser;
    std::string proxyPassword;
    // The target server from the URL, and its login; an empty user is "anonymous".
    std::string host;
    uint16_t port = 21;
    std::string user;
    std::string password;
    // Sent when the server asks for an account (332). Empty: the proxy password through a proxy,
    // "wayfetch@" otherwise (the proxy password never goes to a server reached directly).
    std::string account;
};

// When a step of the plan is sent, judged on the reply to the step sent before it.
enum class FtpLoginWhen {
    Always,          // after any good reply (100..399): a new line of the dialogue
    IfAsked,         // only after a 3xx reply (a password wanted); skipped after 1xx/2xx
    IfAccountAsked,  // only after 332 (an account wanted); skipped otherwise
};

struct FtpLoginCommand {
    std::string line;     // the command as sent, ending in "\r\n"
    std::string logLine;  // the same for logs and screens: PASS and ACCT as "PASS ***hidden***\r\n"
    bool secret = false;  // line carries a password or account: never log or show line itself
    FtpLoginWhen when = FtpLoginWhen::Always;
    // Part of the proxy's own login: a refusal here is a refused proxy login ("ERR:Login: "),
    // never a reason to ask the user for the server's login.
    bool proxyLogin = false;
};

struct FtpLoginPlan {
    // Where the control connection goes: the proxy for a proxy style, else the server.
    std::string connectHost;
    uint16_t connectPort = 21;
    std::vector<FtpLoginCommand> commands;
    // Set when an input would put a line break or NUL into a command (a login or host carrying
    // "\r\nDELE x"): the plan is empty and the login must not start.
    bool badInput = false;
};

// The plan for one login. Empty user: "anonymous". Default passwords where a value is empty:
// "wayfetch@" for the server's PASS (direct and the styles that log in with USER user@host) and
// for the proxy's own PASS, "wayfetchtote" for the PASS of "USER User@Server ProxyUser" and for
// each half of "PASS password@proxypassword".
//
// Styles (suffix = ":port" when port != 21; proxy login = USER proxyUser, PASS proxyPassword
// (IfAsked), ACCT (IfAccountAsked), sent first when proxyUser is not empty):
//   None                    USER user, PASS (IfAsked), ACCT (IfAccountAsked)
//   Connect                 [proxy login] CONNECT host[suffix], USER user, PASS, ACCT
//   Open / Site             [proxy login] OPEN|SITE host[suffix], USER user, PASS, ACCT
//   UserAtServerProxyUser   USER user@host[suffix] proxyUser, PASS, ACCT
//   UserAtProxyUserAtServer with proxyUser: USER user@proxyUser@host[suffix],
//                           PASS password@proxyPassword; without: as UserNoLogin
//   UserNoLogin             [proxy login] USER user@host[suffix], PASS, ACCT
//   UserAfterLogin          [proxy login] USER user@host[suffix], PASS, ACCT
FtpLoginPlan PlanFtpLogin(const FtpLoginInput& input);

// What the client does next in the login dialogue.
struct FtpLoginNext {
    enum Kind {
        Send,      // send plan.commands[index]
        LoggedIn,  // the login is done: go on with the session (SYST ...)
        Refused,   // the reply refused the step (below 100, or 400 and up)
    } kind = Refused;
    size_t index = 0;         // for Send
    bool proxyLogin = false;  // for Refused: the refused step was part of the proxy's own login
};

// The first step to send after the greeting (always commands[0]; LoggedIn for an empty plan).
FtpLoginNext FirstFtpLoginStep(const FtpLoginPlan& plan);
// The step after the reply with code replyCode to plan.commands[sent]: the next step whose
// condition the reply meets (steps whose condition it does not meet are skipped), LoggedIn when
// none is left, Refused for a reply outside 100..399.
FtpLoginNext NextFtpLoginStep(const FtpLoginPlan& plan, size_t sent, int replyCode);

}  // namespace wf
