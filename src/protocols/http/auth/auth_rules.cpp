#include "protocols/http/auth/auth_rules.h"

#include <atomic>
#include <mutex>
#include <set>

#include "protocols/http/auth/digest.h"
#include "protocols/http/auth_challenge.h"

namespace wf {

namespace {

std::mutex g_strongMutex;
std::set<std::string>& StrongLogins() {
    static std::set<std::string> keys;
    return keys;
}
std::set<std::string>& BasicLogins() {
    static std::set<std::string> keys;
    return keys;
}
std::atomic<bool> g_sendLoginFirst{false};

}  // namespace

void NoteStrongLogin(const std::string& key) {
    std::lock_guard<std::mutex> lock(g_strongMutex);
    StrongLogins().insert(key);
}

bool AskedForStrongLogin(const std::string& key) {
    std::lock_guard<std::mutex> lock(g_strongMutex);
    return StrongLogins().count(key) != 0;
}

void NoteBasicLogin(const std::string& key) {
    std::lock_guard<std::mutex> lock(g_strongMutex);
    BasicLogins().insert(key);
}

bool AskedForBasicLogin(const std::string& key) {
    std::lock_guard<std::mutex> lock(g_strongMutex);
    return BasicLogins().count(key) != 0;
}

void ForgetStrongLogins() {
    std::lock_guard<std::mutex> lock(g_strongMutex);
    StrongLogins().clear();
    BasicLogins().clear();
}

void SetSendLoginFirst(bool on) {
    g_sendLoginFirst = on;
}

bool SendLoginFirst() {
    return g_sendLoginFirst.load();
}

AuthPick PickAuthScheme(const AuthChallenges& offered) {
    AuthPick pick;
    const AuthChallenge* digest = nullptr;
    int digestStrength = 0;
    const AuthChallenge* ntlm = nullptr;
    const AuthChallenge* basic = nullptr;
    for (const AuthChallenge& c : offered.challenges) {
        if (c.IsScheme("Digest")) {
            int strength = DigestStrength(c);
            if (strength == 0 && !pick.unanswerable) pick.unanswerable = &c;
            if (strength > digestStrength) {
                digest = &c;
                digestStrength = strength;
            }
        } else if (c.IsScheme("NTLM")) {
            if (!c.broken.empty()) {
                if (!pick.unanswerable) pick.unanswerable = &c;
            } else if (!ntlm) {
                ntlm = &c;
            }
        } else if (c.IsScheme("Basic")) {
            // Its realm is only shown: a Basic challenge cut short can still be answered.
            if (!basic) basic = &c;
        }
    }
    if (digest) return {AuthScheme::Digest, digest, pick.unanswerable};
    if (ntlm) return {AuthScheme::Ntlm, ntlm, pick.unanswerable};
    if (basic) return {AuthScheme::Basic, basic, pick.unanswerable};
    pick.scheme = offered.challenges.empty() ? AuthScheme::None : AuthScheme::Other;
    return pick;
}

namespace {

std::string UnanswerableWhy(const AuthChallenge& c) {
    if (c.IsScheme("Digest")) return DigestProblem(c);
    return "the " + c.scheme + " challenge is broken: " + c.broken;
}

}  // namespace

AuthDecision DecideAuth(const AuthChallenges& offered, const AuthDecisionInputs& in) {
    const AuthPick pick = PickAuthScheme(offered);
    AuthDecision d;
    d.scheme = pick.scheme;
    d.challenge = pick.challenge;
    const char* side = in.proxy ? "proxy" : "server";
    // A server's user can be asked for another login; a proxy's login lives in the settings.
    const AuthAction noLogin = in.proxy ? AuthAction::Refused : AuthAction::AskLogin;
    auto refused = [&](std::string why, bool loginSent = false) {
        d.action = noLogin;
        d.why = std::move(why);
        d.loginRefused = loginSent;
        return d;
    };
    switch (pick.scheme) {
        case AuthScheme::None:
            d.action = AuthAction::Refused;
            d.why = std::string("the ") + side + " refused the login and offered no way to log in";
            return d;
        case AuthScheme::Other:
            // Nothing offered can be answered: asking again, or asking the user, would change nothing.
            d.action = AuthAction::Unsupported;
            d.unanswerable = pick.unanswerable != nullptr;
            d.why = pick.unanswerable ? UnanswerableWhy(*pick.unanswerable)
                                      : std::string("the ") + side + " asks for a login method we do not speak";
            return d;
        case AuthScheme::Basic:
            if (!in.haveCredentials) return refused(std::string("the ") + side + " asks for a login");
            // The password goes only in answer to this challenge; a challenge to that answer means the
            // login was not taken.
            if (!in.round.basicSent) {
                d.action = AuthAction::SendBasic;
                return d;
            }
            return refused(std::string("the ") + side + " refused the login", true);
        case AuthScheme::Ntlm: {
            const bool hasChallenge = !pick.challenge->token68.empty();
            if (hasChallenge) {
                if (in.round.ntlmStep == 1) {
                    d.action = AuthAction::SendNtlmAuthenticate;
                    return d;
                }
                d.action = AuthAction::Refused;
                d.why = std::string("the ") + side + " sent an NTLM challenge out of turn";
                return d;
            }
            if (in.round.ntlmStep == 2)
                return refused(std::string("the ") + side + " refused the NTLM login", true);
            if (!in.haveCredentials) return refused(std::string("the ") + side + " asks for an NTLM login");
            if (in.round.ntlmStep == 1) {
                // It answered our negotiate message with no challenge.
                d.action = AuthAction::Refused;
                d.why = std::string("the ") + side + " did not answer the NTLM negotiate message";
                return d;
            }
            d.action = AuthAction::SendNtlmNegotiate;
            return d;
        }
        case AuthScheme::Digest:
            if (!in.haveCredentials) return refused(std::string("the ") + side + " asks for a Digest login");
            if (in.round.digestSent) {
                if (DigestStale(*pick.challenge) && in.round.staleRetries < kMaxDigestStaleRetries) {
                    d.action = AuthAction::SendDigest;
                    return d;
                }
                return refused(std::string("the ") + side + " refused the Digest login", true);
            }
            d.action = AuthAction::SendDigest;
            return d;
    }
    return d;
}

}  // namespace wf
