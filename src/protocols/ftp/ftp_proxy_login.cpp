/*
 * Turns one set of login data into the ordered command lines of an FTP login, then picks the line
 * to send after each reply. PlanFtpLogin checks the input, settles where to connect and fills the
 * plan through PlanBuilder. FirstFtpLoginStep and NextFtpLoginStep only read that plan, so the
 * caller must keep it, and the index of the command last sent, between replies. The order of the
 * commands matters, because the step search only runs forward.
 */
#include "protocols/ftp/ftp_proxy_login.h"

#include "util/text.h"

namespace wf {
namespace {

struct TypeName {
    FtpProxyType type;
    const char* text;
};

// Serves both directions of the lookup. None has no row, which is why no setting text can select
// it.
constexpr TypeName kTypeNames[] = {
    {FtpProxyType::Connect, "CONNECT Address"},
    {FtpProxyType::Open, "OPEN Address"},
    {FtpProxyType::Site, "SITE Address"},
    {FtpProxyType::UserAtServerProxyUser, "USER User@Server ProxyUser"},
    {FtpProxyType::UserAtProxyUserAtServer, "USER User@ProxyUser@Server"},
    {FtpProxyType::UserNoLogin, "USER with no login"},
    {FtpProxyType::UserAfterLogin, "USER after login"},
};

constexpr const char* kServerPassDefault = "wayfetch@";
constexpr const char* kProxyStylePassDefault = "wayfetchtote";

// The view carries its length, so a NUL in the middle is found too instead of ending the scan.
bool Unsafe(std::string_view text) {
    for (char c : text)
        if (c == '\r' || c == '\n' || c == '\0') return true;
    return false;
}

std::string Or(const std::string& value, const char* fallback) {
    return value.empty() ? fallback : value;
}

// The target as the proxy is told of it: ":port" only off port 21, IPv6 addresses in brackets.
std::string Target(const FtpLoginInput& in) {
    // A colon marks an IPv6 address. The host must arrive without brackets, or they would be
    // doubled.
    std::string host = in.host.find(':') != std::string::npos ? "[" + in.host + "]" : in.host;
    if (in.port != 21) host += ":" + std::to_string(in.port);
    return host;
}

class PlanBuilder {
  public:
    explicit PlanBuilder(FtpLoginPlan& plan) : m_plan(plan) {}

    void Add(const std::string& verb, const std::string& argument, FtpLoginWhen when,
             bool proxyLogin = false) {
        FtpLoginCommand c;
        c.line = verb + " " + argument + "\r\n";
        // The comparison is case-sensitive: a verb passed as "pass" would put the password into
        // logLine.
        c.secret = verb == "PASS" || verb == "ACCT";
        c.logLine = c.secret ? verb + " ***hidden***\r\n" : c.line;
        c.when = when;
        c.proxyLogin = proxyLogin;
        m_plan.commands.push_back(std::move(c));
    }

    // USER, then PASS and ACCT as the server asks for them.
    void Login(const std::string& user, const std::string& password, const std::string& account,
               bool proxyLogin = false) {
        Add("USER", user, FtpLoginWhen::Always, proxyLogin);
        Add("PASS", password, FtpLoginWhen::IfAsked, proxyLogin);
        Add("ACCT", account, FtpLoginWhen::IfAccountAsked, proxyLogin);
    }

  private:
    FtpLoginPlan& m_plan;
};

}  // namespace

FtpProxyType FtpProxyTypeFromText(std::string_view text) {
    const std::string trimmed = Trim(text);
    for (const TypeName& t : kTypeNames)
        if (EqualsNoCase(trimmed, t.text)) return t.type;
    return FtpProxyType::UserNoLogin;
}

const char* FtpProxyTypeText(FtpProxyType type) {
    for (const TypeName& t : kTypeNames)
        if (t.type == type) return t.text;
    return "";
}

FtpLoginPlan PlanFtpLogin(const FtpLoginInput& in) {
    FtpLoginPlan plan;
    const bool viaProxy = in.type != FtpProxyType::None;
    for (const std::string* field :
         {&in.host, &in.user, &in.password, &in.account, &in.proxyHost, &in.proxyUser, &in.proxyPassword}) {
        // Runs before anything is put into the plan, so a rejected input leaves no host and no
        // commands. Proxy fields are checked for a direct login as well.
        if (Unsafe(*field)) {
            plan.badInput = true;
            return plan;
        }
    }
    // The bare host goes here; the form with brackets and port is for command text only.
    plan.connectHost = viaProxy ? in.proxyHost : in.host;
    plan.connectPort = viaProxy ? in.proxyPort : in.port;

    const std::string user = Or(in.user, "anonymous");
    const std::string proxyUser = viaProxy ? in.proxyUser : std::string();
    const std::string proxyPassword = viaProxy ? in.proxyPassword : std::string();
    // The account the server may ask for; a proxy password is only ever offered to the proxy.
    const std::string account = !in.account.empty() ? in.account : Or(proxyPassword, kServerPassDefault);
    const std::string target = Target(in);
    PlanBuilder b(plan);

    // The proxy's own login, where the style's lines do not carry it themselves.
    auto proxyLoginFirst = [&] {
        // All three commands are marked as the proxy's, so a refusal of any of them is reported as
        // such. A proxy password without a proxy user adds nothing.
        if (!proxyUser.empty()) b.Login(proxyUser, Or(proxyPassword, kServerPassDefault), account, true);
    };

    switch (in.type) {
        case FtpProxyType::None:
            b.Login(user, Or(in.password, kServerPassDefault), account);
            break;
        case FtpProxyType::Connect:
        case FtpProxyType::Open:
        case FtpProxyType::Site: {
            proxyLoginFirst();
            const char* verb = in.type == FtpProxyType::Connect ? "CONNECT"
                               : in.type == FtpProxyType::Open  ? "OPEN"
                                                                : "SITE";
            b.Add(verb, target, FtpLoginWhen::Always);
            b.Login(user, Or(in.password, kServerPassDefault), account);
            break;
        }
        case FtpProxyType::UserAtServerProxyUser:
            // User "joe", target "h:2121" and proxy user "px" give "USER joe@h:2121 px". PASS
            // carries just the server's password; the proxy's can appear only in ACCT, when no
            // account is set.
            b.Login(user + "@" + target + " " + proxyUser, Or(in.password, kProxyStylePassDefault), account);
            break;
        case FtpProxyType::UserAtProxyUserAtServer:
            if (!proxyUser.empty()) {
                b.Add("USER", user + "@" + proxyUser + "@" + target, FtpLoginWhen::Always);
                // One PASS answers for both logins: password "a" with an empty proxy password
                // gives "a@wayfetchtote". As it is shared, it is not marked as the proxy's own.
                b.Add(
                    "PASS",
                    Or(in.password, kProxyStylePassDefault) + "@" + Or(proxyPassword, kProxyStylePassDefault),
                    FtpLoginWhen::IfAsked);
                b.Add("ACCT", account, FtpLoginWhen::IfAccountAsked);
            } else {
                // Without a proxy login the proxy still has to learn the server: as "USER with no login".
                b.Login(user + "@" + target, Or(in.password, kServerPassDefault), account);
            }
            break;
        case FtpProxyType::UserNoLogin:
        case FtpProxyType::UserAfterLogin:
            proxyLoginFirst();
            b.Login(user + "@" + target, Or(in.password, kServerPassDefault), account);
            break;
    }
    return plan;
}

FtpLoginNext FirstFtpLoginStep(const FtpLoginPlan& plan) {
    FtpLoginNext next;
    next.kind = plan.commands.empty() ? FtpLoginNext::LoggedIn : FtpLoginNext::Send;
    next.index = 0;
    return next;
}

FtpLoginNext NextFtpLoginStep(const FtpLoginPlan& plan, size_t sent, int replyCode) {
    FtpLoginNext next;
    if (replyCode < 100 || replyCode > 399 || sent >= plan.commands.size()) {
        next.kind = FtpLoginNext::Refused;
        // The bound is tested again because an index past the end also lands here and must not be
        // used to read the list.
        next.proxyLogin = sent < plan.commands.size() && plan.commands[sent].proxyLogin;
        return next;
    }
    // An Always command stops the search, so a reply to the proxy's login cannot trigger the
    // server's PASS. With a proxy login first, 331 to command 0 selects PASS at 1, while 230 skips
    // 1 and 2 and selects command 3.
    for (size_t i = sent + 1; i < plan.commands.size(); ++i) {
        const FtpLoginWhen when = plan.commands[i].when;
        const bool meets = when == FtpLoginWhen::Always ||
                           (when == FtpLoginWhen::IfAsked && replyCode >= 300) ||
                           (when == FtpLoginWhen::IfAccountAsked && replyCode == 332);
        if (meets) {
            next.kind = FtpLoginNext::Send;
            next.index = i;
            return next;
        }
    }
    // In a direct login, 230 to USER ends here at once, with PASS and ACCT never sent.
    next.kind = FtpLoginNext::LoggedIn;
    return next;
}

}  // namespace wf
