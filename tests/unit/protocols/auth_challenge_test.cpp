#include "protocols/http/auth_challenge.h"

#include <gtest/gtest.h>

#include <string>

#include "protocols/http/header_block.h"

namespace wf {
namespace {

// The challenges in a short form: scheme, then {name=value;...} or [token68], joined with " | ".
std::string Shape(const AuthChallenges& list) {
    std::string out;
    for (const AuthChallenge& c : list.challenges) {
        if (!out.empty()) out += " | ";
        out += c.scheme;
        if (!c.token68.empty()) out += "[" + c.token68 + "]";
        if (!c.params.empty()) {
            out += "{";
            for (size_t i = 0; i < c.params.size(); ++i)
                out += (i ? ";" : "") + c.params[i].name + "=" + c.params[i].value;
            out += "}";
        }
    }
    return out;
}

TEST(AuthChallenges, ListsOfChallenges) {
    struct Case {
        const char* value;
        const char* shape;
        bool ok;
    } cases[] = {
        {"Basic realm=\"simple\"", "Basic{realm=simple}", true},
        {"Basic", "Basic", true},
        {"Basic, Wild-and-crazy, NTLM", "Basic | Wild-and-crazy | NTLM", true},
        {"Newauth realm=\"apps\", type=1, title=\"Login to \\\"apps\\\"\", Basic realm=\"simple\"",
         "Newauth{realm=apps;type=1;title=Login to \"apps\"} | Basic{realm=simple}", true},
        {"NTLM TlRMTVNTUAACAAAADAAMADgAAAAFgomi==", "NTLM[TlRMTVNTUAACAAAADAAMADgAAAAFgomi==]", true},
        {"Negotiate abc==, Basic realm=x", "Negotiate[abc==] | Basic{realm=x}", true},
        {"Digest realm=\"x\", qop=\"auth,auth-int\", nonce=\"n\"",
         "Digest{realm=x;qop=auth,auth-int;nonce=n}", true},
        {"  , , Basic realm=a,, ", "Basic{realm=a}", true},
        {"basic REALM = \"spaced\"", "basic{realm=spaced}", true},
        {"Basic realm=\"a\\\\b\\q\"", "Basic{realm=a\\bq}", true},
        {"Basic realm=\"\"", "Basic{realm=}", true},
        {"Bearer realm=\"x\", error=\"invalid_token\", Basic", "Bearer{realm=x;error=invalid_token} | Basic",
         true},
        {"", "", true},
        // Broken values keep what came before the break.
        {"Basic realm=\"unterminated", "Basic", false},
        {"Basic realm=foo bar", "Basic{realm=foo}", false},
        {"Basic realm=\"a\x01b\"", "Basic", false},
        {"Other x=1, Basic realm=\"ok\", =\"x\"", "Other{x=1} | Basic{realm=ok}", false},
        {"=\"x\"", "", false},
        {"Basic\"realm\"", "", false},
        {"Basic @@@", "Basic", false},
    };
    for (const Case& c : cases) {
        AuthChallenges list = ParseAuthChallenges(c.value);
        EXPECT_EQ(Shape(list), c.shape) << c.value;
        EXPECT_EQ(list.Ok(), c.ok) << c.value << ": " << list.error;
    }
}

TEST(AuthChallenges, FindsTheSchemeAndItsRealm) {
    AuthChallenges list = ParseAuthChallenges("Newauth realm=\"apps\", BASIC Realm=\"simple\"");
    const AuthChallenge* basic = list.Find("Basic");
    ASSERT_NE(basic, nullptr);
    ASSERT_NE(basic->Param("realm"), nullptr);
    EXPECT_EQ(*basic->Param("realm"), "simple");
    EXPECT_EQ(basic->Param("charset"), nullptr);
    EXPECT_EQ(list.Find("NTLM"), nullptr);
}

TEST(AuthChallenges, SeveralFieldsAreOneList) {
    HeaderFields fields;
    fields.Add("WWW-Authenticate", "Other realm=\"a\"");
    fields.Add("Content-Length", "0");
    fields.Add("www-authenticate", "Basic realm=\"b\", NTLM");
    EXPECT_EQ(Shape(ParseAuthChallenges(fields, "WWW-Authenticate")),
              "Other{realm=a} | Basic{realm=b} | NTLM");
    EXPECT_EQ(Shape(ParseAuthChallenges(fields, "Proxy-Authenticate")), "");
}

TEST(AuthChallenges, LoginPromptWithoutAnEmptyRealm) {
    EXPECT_EQ(HttpLoginPrompt("Files", "example.com"),
              "Enter username and password for Files at example.com");
    EXPECT_EQ(HttpLoginPrompt("", "example.com"), "Enter username and password for example.com");
    EXPECT_EQ(HttpLoginPrompt("  ", "example.com"), "Enter username and password for example.com");
}

}  // namespace
}  // namespace wf
