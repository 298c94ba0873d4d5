/*
 * Checks how an FTP login, direct or through one of several proxy styles, is laid out as a plan
 * and then stepped through. PlanFtpLogin turns the input into an address to connect to and an
 * ordered list of command lines, each with a version for the log. FirstFtpLoginStep and
 * NextFtpLoginStep then pick commands by index from the reply codes, so a plan may hold lines that
 * a given server never gets to see. The tests need no network: a list of scripted codes plays the
 * server, and the lines sent are compared with the expected ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocols/ftp/ftp_proxy_login.h"

namespace wf {
namespace {

// Walks a plan against scripted replies the way the client does, collecting the lines sent.
struct Walk {
    std::vector<std::string> sent;
    std::vector<std::string> logged;
    // Holds the final step only when the plan ends by itself; it is not filled in when the
    // scripted replies run out.
    FtpLoginNext end;
};

// Each step names a command by index, and the reply to it decides the next index, which need not
// be the following one: a 230 to USER skips PASS. One reply is used up per line sent. Running out
// of replies is reported as a failure, but replies left over are not noticed, so callers that care
// compare the number of lines.
Walk WalkPlan(const FtpLoginPlan& plan, const std::vector<int>& replies) {
    Walk w;
    FtpLoginNext next = FirstFtpLoginStep(plan);
    size_t r = 0;
    while (next.kind == FtpLoginNext::Send) {
        w.sent.push_back(plan.commands[next.index].line);
        w.logged.push_back(plan.commands[next.index].logLine);
        if (r >= replies.size()) {
            ADD_FAILURE() << "no reply scripted for " << plan.commands[next.index].line;
            return w;
        }
        next = NextFtpLoginStep(plan, next.index, replies[r++]);
    }
    w.end = next;
    return w;
}

// The proxy address is filled in for every style, even the direct one, so a direct plan has to
// ignore it. Without proxyLogin the proxy user and password stay empty, which changes the lines
// that several styles send. The account is left unset for tests to add.
FtpLoginInput Input(FtpProxyType type, uint16_t port, bool proxyLogin) {
    FtpLoginInput in;
    in.type = type;
    in.proxyHost = "proxy.test";
    in.proxyPort = 2100;
    in.host = "ftp.example.com";
    in.port = port;
    in.user = "joe";
    in.password = "secret";
    if (proxyLogin) {
        in.proxyUser = "pu";
        in.proxyPassword = "pp";
    }
    return in;
}

struct StyleCase {
    const char* name;
    FtpProxyType type;
    uint16_t port;
    bool proxyLogin;
    // One code per expected line, in the same order; the last one completes the login.
    std::vector<int> replies;
    std::vector<std::string> sent;
};

TEST(FtpProxyLogin, EachStyleSendsItsLinesInOrder) {
    // In these scripts 331 asks for a password, 332 asks for an account, 220 accepts the command
    // that names the target, and 230 means logged in. Take "site after proxy login" with 230, 220,
    // 331, 230: the first 230 accepts the proxy user at once, so PASS pp is left out, 220 accepts
    // SITE, 331 calls for the server password and the last 230 ends the walk. The port is added to
    // the target only when it differs from 21, so 990 gives ":990".
    const std::vector<StyleCase> cases = {
        {"direct", FtpProxyType::None, 21, false, {331, 230}, {"USER joe\r\n", "PASS secret\r\n"}},
        {"direct ignores proxy login",
         FtpProxyType::None,
         2121,
         true,
         {331, 230},
         {"USER joe\r\n", "PASS secret\r\n"}},
        {"direct account",
         FtpProxyType::None,
         21,
         false,
         {331, 332, 230},
         {"USER joe\r\n", "PASS secret\r\n", "ACCT wayfetch@\r\n"}},
        {"connect",
         FtpProxyType::Connect,
         21,
         false,
         {220, 331, 230},
         {"CONNECT ftp.example.com\r\n", "USER joe\r\n", "PASS secret\r\n"}},
        {"connect port",
         FtpProxyType::Connect,
         2121,
         false,
         {220, 331, 230},
         {"CONNECT ftp.example.com:2121\r\n", "USER joe\r\n", "PASS secret\r\n"}},
        {"connect after proxy login",
         FtpProxyType::Connect,
         21,
         true,
         {331, 230, 220, 331, 230},
         {"USER pu\r\n", "PASS pp\r\n", "CONNECT ftp.example.com\r\n", "USER joe\r\n", "PASS secret\r\n"}},
        {"open",
         FtpProxyType::Open,
         21,
         false,
         {220, 331, 230},
         {"OPEN ftp.example.com\r\n", "USER joe\r\n", "PASS secret\r\n"}},
        {"open port",
         FtpProxyType::Open,
         990,
         false,
         {220, 331, 230},
         {"OPEN ftp.example.com:990\r\n", "USER joe\r\n", "PASS secret\r\n"}},
        {"site",
         FtpProxyType::Site,
         21,
         false,
         {220, 331, 230},
         {"SITE ftp.example.com\r\n", "USER joe\r\n", "PASS secret\r\n"}},
        {"site after proxy login",
         FtpProxyType::Site,
         2121,
         true,
         {230, 220, 331, 230},
         {"USER pu\r\n", "SITE ftp.example.com:2121\r\n", "USER joe\r\n", "PASS secret\r\n"}},
        {"user@server proxyuser",
         FtpProxyType::UserAtServerProxyUser,
         21,
         true,
         {331, 332, 230},
         {"USER joe@ftp.example.com pu\r\n", "PASS secret\r\n", "ACCT pp\r\n"}},
        {"user@server proxyuser port",
         FtpProxyType::UserAtServerProxyUser,
         2121,
         true,
         {331, 230},
         {"USER joe@ftp.example.com:2121 pu\r\n", "PASS secret\r\n"}},
        {"user@proxyuser@server",
         FtpProxyType::UserAtProxyUserAtServer,
         21,
         true,
         {331, 230},
         {"USER joe@pu@ftp.example.com\r\n", "PASS secret@pp\r\n"}},
        {"user@proxyuser@server port",
         FtpProxyType::UserAtProxyUserAtServer,
         2121,
         true,
         {331, 230},
         {"USER joe@pu@ftp.example.com:2121\r\n", "PASS secret@pp\r\n"}},
        {"user@proxyuser@server without proxy login",
         FtpProxyType::UserAtProxyUserAtServer,
         21,
         false,
         {331, 230},
         {"USER joe@ftp.example.com\r\n", "PASS secret\r\n"}},
        {"user with no login",
         FtpProxyType::UserNoLogin,
         21,
         false,
         {331, 230},
         {"USER joe@ftp.example.com\r\n", "PASS secret\r\n"}},
        {"user with no login port",
         FtpProxyType::UserNoLogin,
         2121,
         false,
         {331, 230},
         {"USER joe@ftp.example.com:2121\r\n", "PASS secret\r\n"}},
        {"user after login",
         FtpProxyType::UserAfterLogin,
         21,
         true,
         {331, 230, 331, 230},
         {"USER pu\r\n", "PASS pp\r\n", "USER joe@ftp.example.com\r\n", "PASS secret\r\n"}},
        {"user after login, proxy account",
         FtpProxyType::UserAfterLogin,
         2121,
         true,
         {331, 332, 230, 230},
         {"USER pu\r\n", "PASS pp\r\n", "ACCT pp\r\n", "USER joe@ftp.example.com:2121\r\n"}},
        {"user after login without proxy user",
         FtpProxyType::UserAfterLogin,
         21,
         false,
         {331, 230},
         {"USER joe@ftp.example.com\r\n", "PASS secret\r\n"}},
    };
    for (const StyleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const FtpLoginPlan plan = PlanFtpLogin(Input(c.type, c.port, c.proxyLogin));
        // A refused plan has no commands, so walking it would only produce a confusing second
        // failure.
        ASSERT_FALSE(plan.badInput);
        const Walk w = WalkPlan(plan, c.replies);
        EXPECT_EQ(w.sent, c.sent);
        // Matching lines alone would not show that the plan understood the last code as the end of
        // the login.
        EXPECT_EQ(w.end.kind, FtpLoginNext::LoggedIn);
    }
}

TEST(FtpProxyLogin, ConnectsToTheProxyOnlyForAProxyStyle) {
    // The direct plan takes the server's own host and port. In a proxy style the connection goes
    // to the proxy's port 2100, and the server's 2121 appears only inside the commands.
    const FtpLoginPlan direct = PlanFtpLogin(Input(FtpProxyType::None, 2121, false));
    EXPECT_EQ(direct.connectHost, "ftp.example.com");
    EXPECT_EQ(direct.connectPort, 2121);
    const FtpLoginPlan proxied = PlanFtpLogin(Input(FtpProxyType::UserNoLogin, 2121, false));
    EXPECT_EQ(proxied.connectHost, "proxy.test");
    EXPECT_EQ(proxied.connectPort, 2100);
}

TEST(FtpProxyLogin, EmptyValuesTakeTheirDefaults) {
    struct Case {
        FtpProxyType type;
        bool proxyLogin;
        std::vector<int> replies;
        std::vector<std::string> sent;
    };
    // An empty user becomes "anonymous" in every style here. The empty password becomes
    // "wayfetch@" except in the two styles that put both users on one USER line, where it is
    // "wayfetchtote", without an "@". The style that joins both passwords with "@" therefore sends
    // "wayfetchtote@wayfetchtote", with a single separator.
    const std::vector<Case> cases = {
        {FtpProxyType::None, false, {331, 230}, {"USER anonymous\r\n", "PASS wayfetch@\r\n"}},
        {FtpProxyType::UserNoLogin,
         false,
         {331, 230},
         {"USER anonymous@ftp.example.com\r\n", "PASS wayfetch@\r\n"}},
        {FtpProxyType::UserAtServerProxyUser,
         true,
         {331, 230},
         {"USER anonymous@ftp.example.com pu\r\n", "PASS wayfetchtote\r\n"}},
        {FtpProxyType::UserAtProxyUserAtServer,
         true,
         {331, 230},
         {"USER anonymous@pu@ftp.example.com\r\n", "PASS wayfetchtote@wayfetchtote\r\n"}},
        {FtpProxyType::UserAfterLogin,
         true,
         {331, 230, 230},
         {"USER pu\r\n", "PASS wayfetch@\r\n", "USER anonymous@ftp.example.com\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FtpProxyTypeText(c.type));
        FtpLoginInput in = Input(c.type, 21, c.proxyLogin);
        // The proxy user is kept on purpose: emptying it as well would turn the proxy styles into
        // their forms without a proxy login, and the default proxy password would never be used.
        in.user.clear();
        in.password.clear();
        in.proxyPassword.clear();
        EXPECT_EQ(WalkPlan(PlanFtpLogin(in), c.replies).sent, c.sent);
    }
}

TEST(FtpProxyLogin, SecretsAreMaskedInTheLogLines) {
    const FtpLoginPlan plan = PlanFtpLogin(Input(FtpProxyType::UserAfterLogin, 21, true));
    // The 332 after the proxy password forces the ACCT line, so the walk logs both passwords and
    // the account.
    const Walk w = WalkPlan(plan, {331, 332, 230, 331, 230});
    EXPECT_EQ(w.logged,
              (std::vector<std::string>{"USER pu\r\n", "PASS ***hidden***\r\n", "ACCT ***hidden***\r\n",
                                        "USER joe@ftp.example.com\r\n", "PASS ***hidden***\r\n"}));
    // The loop goes over the whole plan and not just the lines walked, so commands that these
    // replies skip must be masked too.
    for (const FtpLoginCommand& c : plan.commands) {
        // rfind with position 0 can match only at the start of the line, which makes it a prefix
        // test.
        const bool secret = c.line.rfind("PASS ", 0) == 0 || c.line.rfind("ACCT ", 0) == 0;
        EXPECT_EQ(c.secret, secret) << c.line;
        // "secret" is the server password and "pp" the proxy password; neither may show in a log
        // line, whichever command carries it.
        EXPECT_EQ(c.logLine.find("secret"), std::string::npos);
        EXPECT_EQ(c.logLine.find("pp"), std::string::npos);
    }
}

// Proxy styles may answer a 332 with the proxy password, as in "ACCT pp". On a direct connection
// that would hand it to the server, so the account falls back to the default text, and an account
// given by the user takes its place.
TEST(FtpProxyLogin, TheProxyPasswordNeverGoesToAServerReachedDirectly) {
    FtpLoginInput in = Input(FtpProxyType::None, 21, true);
    const Walk w = WalkPlan(PlanFtpLogin(in), {331, 332, 230});
    EXPECT_EQ(w.sent.back(), "ACCT wayfetch@\r\n");
    in.account = "acct1";
    EXPECT_EQ(WalkPlan(PlanFtpLogin(in), {331, 332, 230}).sent.back(), "ACCT acct1\r\n");
}

TEST(FtpProxyLogin, RefusalsSayWhetherTheProxyLoginFailed) {
    // The plan is built once and walked for every case; walking takes it by const reference and
    // leaves it unchanged.
    const FtpLoginPlan plan = PlanFtpLogin(Input(FtpProxyType::UserAfterLogin, 21, true));
    struct Case {
        std::vector<int> replies;
        // True when the refused command belonged to the proxy's own login, which tells a caller
        // whose name and password to ask for again.
        bool proxyLogin;
    };
    const std::vector<Case> cases = {
        {{530}, true},                  // proxy USER refused
        {{331, 530}, true},             // proxy PASS refused
        {{331, 230, 530}, false},       // the server's USER refused
        {{331, 230, 331, 530}, false},  // the server's PASS refused
        {{331, 230, 331, 99}, false},   // a code below 100 is no good answer either
    };
    for (const Case& c : cases) {
        const Walk w = WalkPlan(plan, c.replies);
        EXPECT_EQ(w.end.kind, FtpLoginNext::Refused);
        EXPECT_EQ(w.end.proxyLogin, c.proxyLogin);
        // A refusal must end the walk at once, so there is exactly one line per reply. With 331,
        // 230, 530 that is USER and PASS for the proxy, then the server's USER.
        EXPECT_EQ(w.sent.size(), c.replies.size());
    }
}

TEST(FtpProxyLogin, LineBreaksInAnyValueStopThePlan) {
    // Odd fields get a line break followed by a second command, even ones a NUL byte. The explicit
    // length of 3 is needed there, since a plain literal would end at the NUL and add only "a".
    for (int field = 0; field < 7; ++field) {
        // Built anew in each round, so exactly one field is bad at a time.
        FtpLoginInput in = Input(FtpProxyType::UserAtServerProxyUser, 21, true);
        std::string* fields[] = {&in.host,      &in.user,      &in.password,     &in.account,
                                 &in.proxyHost, &in.proxyUser, &in.proxyPassword};
        *fields[field] += field % 2 ? "\r\nDELE x" : std::string("a\0b", 3);
        const FtpLoginPlan plan = PlanFtpLogin(in);
        EXPECT_TRUE(plan.badInput) << field;
        // With no commands in the plan, a caller that overlooks the flag still has no line to
        // send.
        EXPECT_TRUE(plan.commands.empty());
    }
}

TEST(FtpProxyLogin, IPv6TargetsAreBracketed) {
    FtpLoginInput in = Input(FtpProxyType::UserNoLogin, 2121, false);
    // An IPv6 address has colons of its own, so without brackets the port in "::1:2121" could not
    // be told from the address.
    in.host = "::1";
    EXPECT_EQ(PlanFtpLogin(in).commands[0].line, "USER joe@[::1]:2121\r\n");
    in.port = 21;
    // Leaving out the default port does not remove the brackets.
    EXPECT_EQ(PlanFtpLogin(in).commands[0].line, "USER joe@[::1]\r\n");
}

TEST(FtpProxyLogin, TypeTexts) {
    // None is absent because it cannot make the round trip: its text is empty, and an empty text
    // reads back as UserNoLogin.
    const FtpProxyType all[] = {FtpProxyType::Connect,
                                FtpProxyType::Open,
                                FtpProxyType::Site,
                                FtpProxyType::UserAtServerProxyUser,
                                FtpProxyType::UserAtProxyUserAtServer,
                                FtpProxyType::UserNoLogin,
                                FtpProxyType::UserAfterLogin};
    for (FtpProxyType t : all) EXPECT_EQ(FtpProxyTypeFromText(FtpProxyTypeText(t)), t);
    // Case and surrounding blanks are ignored when a text is read.
    EXPECT_EQ(FtpProxyTypeFromText("  user AFTER login "), FtpProxyType::UserAfterLogin);
    EXPECT_EQ(FtpProxyTypeFromText(""), FtpProxyType::UserNoLogin);
    // An unknown text falls back to UserNoLogin and not to a direct connection.
    EXPECT_EQ(FtpProxyTypeFromText("something else"), FtpProxyType::UserNoLogin);
    EXPECT_STREQ(FtpProxyTypeText(FtpProxyType::None), "");
}

}  // namespace
}  // namespace wf
