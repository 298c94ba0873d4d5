#include <gtest/gtest.h>

#include <string>

#include "protocols/http/auth/auth_rules.h"
#include "protocols/http/auth_challenge.h"

namespace wf {
namespace {

TEST(AuthRules, PicksTheStrongestSchemeOffered) {
    struct Case {
        const char* offered;
        AuthScheme scheme;
        const char* algorithm;  // for Digest: the challenge chosen
    } cases[] = {
        {"Basic realm=\"a\"", AuthScheme::Basic, ""},
        {"Basic realm=\"a\", NTLM", AuthScheme::Ntlm, ""},
        {"NTLM, Basic realm=\"a\"", AuthScheme::Ntlm, ""},
        {"Basic realm=\"a\", Digest realm=\"a\", nonce=\"n\"", AuthScheme::Digest, ""},
        {"Digest realm=\"a\", nonce=\"n\", algorithm=MD5, Digest realm=\"a\", nonce=\"n\", algorithm=SHA-256",
         AuthScheme::Digest, "SHA-256"},
        {"Digest realm=\"a\", nonce=\"n\", algorithm=SHA-512-256, Digest realm=\"a\", nonce=\"n\", "
         "algorithm=SHA-256",
         AuthScheme::Digest, "SHA-512-256"},
        // A Digest we cannot compute or answer does not hide the Basic next to it.
        {"Digest realm=\"a\", nonce=\"n\", algorithm=SHA-512, Basic", AuthScheme::Basic, ""},
        {"Digest realm=\"a\", nonce=\"\", Basic", AuthScheme::Basic, ""},
        {"Digest realm=\"a\", nonce=\"n\", qop=\"auth-conf,foo\", Basic", AuthScheme::Basic, ""},
        // ... and one that can be answered wins over one that cannot, wherever it stands.
        {"Digest realm=\"a\", algorithm=SHA-512-256, Digest realm=\"a\", nonce=\"n\"", AuthScheme::Digest, ""},
        {"Digest realm=\"a\"", AuthScheme::Other, ""},
        {"Negotiate, Bearer", AuthScheme::Other, ""},
        {"", AuthScheme::None, ""},
    };
    for (const Case& c : cases) {
        AuthChallenges list = ParseAuthChallenges(c.offered);
        AuthPick pick = PickAuthScheme(list);
        EXPECT_EQ(pick.scheme, c.scheme) << c.offered;
        if (*c.algorithm) {
            ASSERT_NE(pick.challenge, nullptr);
            ASSERT_NE(pick.challenge->Param("algorithm"), nullptr);
            EXPECT_EQ(*pick.challenge->Param("algorithm"), c.algorithm);
        }
    }
}

TEST(AuthRules, HandshakeStepsAndTheirCaps) {
    const AuthRound fresh;
    AuthRound negotiated;
    negotiated.scheme = AuthScheme::Ntlm;
    negotiated.ntlmStep = 1;
    AuthRound authenticated = negotiated;
    authenticated.ntlmStep = 2;
    AuthRound digested;
    digested.scheme = AuthScheme::Digest;
    digested.digestSent = true;
    AuthRound staleTwice = digested;
    staleTwice.staleRetries = kMaxDigestStaleRetries;
    AuthRound basicSent;
    basicSent.scheme = AuthScheme::Basic;
    basicSent.basicSent = true;
    struct Case {
        const char* name;
        const char* offered;
        bool proxy;
        bool credentials;
        AuthRound round;
        AuthAction action;
    } cases[] = {
        {"ntlm starts", "NTLM", false, true, fresh, AuthAction::SendNtlmNegotiate},
        {"ntlm challenge", "NTLM TlRMTVNTUAACAAAA", false, true, negotiated,
         AuthAction::SendNtlmAuthenticate},
        {"ntlm refused after authenticate", "NTLM", false, true, authenticated, AuthAction::AskLogin},
        {"proxy ntlm refused after authenticate", "NTLM", true, true, authenticated, AuthAction::Refused},
        {"ntlm challenge out of turn", "NTLM TlRMTVNTUAACAAAA", false, true, fresh, AuthAction::Refused},
        {"ntlm challenge after authenticate", "NTLM TlRMTVNTUAACAAAA", true, true, authenticated,
         AuthAction::Refused},
        {"negotiate answered without challenge", "NTLM", true, true, negotiated, AuthAction::Refused},
        {"ntlm without login: server asks", "NTLM", false, false, fresh, AuthAction::AskLogin},
        {"ntlm without login: proxy stops", "NTLM", true, false, fresh, AuthAction::Refused},
        {"digest first", "Digest realm=\"r\", nonce=\"n\"", false, true, fresh, AuthAction::SendDigest},
        {"digest refused", "Digest realm=\"r\", nonce=\"n\"", false, true, digested, AuthAction::AskLogin},
        {"proxy digest refused", "Digest realm=\"r\", nonce=\"n\"", true, true, digested,
         AuthAction::Refused},
        {"digest stale", "Digest realm=\"r\", nonce=\"m\", stale=true", false, true, digested,
         AuthAction::SendDigest},
        {"digest stale too often", "Digest realm=\"r\", nonce=\"m\", stale=true", false, true, staleTwice,
         AuthAction::AskLogin},
        // The login goes in Basic only in answer to the challenge, and once.
        {"basic server", "Basic realm=\"r\"", false, true, fresh, AuthAction::SendBasic},
        {"basic server refused", "Basic realm=\"r\"", false, true, basicSent, AuthAction::AskLogin},
        {"basic server without login", "Basic realm=\"r\"", false, false, fresh, AuthAction::AskLogin},
        {"basic proxy", "Basic realm=\"r\"", true, true, fresh, AuthAction::SendBasic},
        {"basic proxy refused", "Basic realm=\"r\"", true, true, basicSent, AuthAction::Refused},
        {"basic proxy without login", "Basic realm=\"r\"", true, false, fresh, AuthAction::Refused},
        {"unknown", "Negotiate", false, true, fresh, AuthAction::Unsupported},
        {"unknown digest algorithm", "Digest realm=\"r\", nonce=\"n\", algorithm=SHA-1024", false, true, fresh,
         AuthAction::Unsupported},
        // A challenge nobody can answer is not asked again, nor is the user asked for a login.
        {"digest without nonce", "Digest realm=\"r\", nonce=\"\"", false, true, fresh, AuthAction::Unsupported},
        {"digest without nonce, no login", "Digest realm=\"r\"", false, false, fresh, AuthAction::Unsupported},
        {"digest qop we do not speak", "Digest realm=\"r\", nonce=\"n\", qop=\"auth-conf,foo\"", false, true,
         fresh, AuthAction::Unsupported},
        {"digest cut short", "Digest realm=\"r\", nonce=\"n", true, true, fresh, AuthAction::Unsupported},
        {"ntlm cut short", "NTLM abc def", false, true, negotiated, AuthAction::Unsupported},
    };
    for (const Case& c : cases) {
        AuthDecisionInputs in;
        in.proxy = c.proxy;
        in.haveCredentials = c.credentials;
        in.round = c.round;
        AuthDecision d = DecideAuth(ParseAuthChallenges(c.offered), in);
        EXPECT_EQ(d.action, c.action) << c.name << " (" << d.why << ")";
        if (d.action == AuthAction::Refused || d.action == AuthAction::AskLogin ||
            d.action == AuthAction::Unsupported) {
            EXPECT_FALSE(d.why.empty()) << c.name;
        }
    }
}

// A refusal of the login we sent is told apart from a first request for one: the user then hears
// that the user name or password was wrong.
TEST(AuthRules, ARefusedLoginIsToldApartFromAFirstAsk) {
    AuthRound basicSent;
    basicSent.scheme = AuthScheme::Basic;
    basicSent.basicSent = true;
    AuthRound digestSent;
    digestSent.scheme = AuthScheme::Digest;
    digestSent.digestSent = true;
    AuthRound ntlmSent;
    ntlmSent.scheme = AuthScheme::Ntlm;
    ntlmSent.ntlmStep = 2;
    const AuthRound fresh;
    struct Case {
        const char* name;
        const char* offered;
        bool credentials;
        AuthRound round;
        bool refused;
    } cases[] = {
        {"basic sent", "Basic realm=\"r\"", true, basicSent, true},
        {"digest sent", "Digest realm=\"r\", nonce=\"n\"", true, digestSent, true},
        {"ntlm sent", "NTLM", true, ntlmSent, true},
        {"basic, no login yet", "Basic realm=\"r\"", false, fresh, false},
        {"digest, no login yet", "Digest realm=\"r\", nonce=\"n\"", false, fresh, false},
        {"ntlm, no login yet", "NTLM", false, fresh, false},
    };
    for (const Case& c : cases) {
        AuthDecisionInputs in;
        in.haveCredentials = c.credentials;
        in.round = c.round;
        const AuthDecision d = DecideAuth(ParseAuthChallenges(c.offered), in);
        EXPECT_EQ(d.action, AuthAction::AskLogin) << c.name;
        EXPECT_EQ(d.loginRefused, c.refused) << c.name;
    }
}

}  // namespace
}  // namespace wf
