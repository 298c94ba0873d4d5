/*
 * Decides how to answer a server or proxy that asks for a login. PickAuthScheme chooses one
 * challenge from those offered, and DecideAuth combines it with the credentials and the progress
 * of the current exchange to name the next action, with a reason when it gives up. Neither sends
 * anything or updates the round, so the caller must record each step before asking again.
 * Separately, a process-wide set of keys under one mutex remembers noted strong logins until they
 * are forgotten.
 */
#include "protocols/http/auth/auth_rules.h"

#include <mutex>
#include <set>

#include "protocols/http/auth/digest.h"
#include "protocols/http/auth_challenge.h"

namespace wf {

namespace {

std::mutex g_strongMutex;
// Returns a reference to the shared set, so callers must hold g_strongMutex for as long as they
// use it.
std::set<std::string>& StrongLogins() {
    static std::set<std::string> keys;
    return keys;
}

}  // namespace

void NoteStrongLogin(const std::string& key) {
    std::lock_guard<std::mutex> lock(g_strongMutex);
    StrongLogins().insert(key);
}

bool AskedForStrongLogin(const std::string& key) {
    std::lock_guard<std::mutex> lock(g_strongMutex);
    return StrongLogins().count(key) != 0;
}

void ForgetStrongLogins() {
    std::lock_guard<std::mutex> lock(g_strongMutex);
    StrongLogins().clear();
}

// Prefers Digest, then NTLM, then Basic, whatever order they were offered in. The result points
// into offered.challenges, so that list must outlive it unchanged.
AuthPick PickAuthScheme(const AuthChallenges& offered) {
    AuthPick pick;
    const AuthChallenge* digest = nullptr;
    int digestStrength = 0;
    const AuthChallenge* ntlm = nullptr;
    const AuthChallenge* basic = nullptr;
    for (const AuthChallenge& c : offered.challenges) {
        if (c.IsScheme("Digest")) {
            int strength = DigestStrength(c);
            // Starting from 0 means a Digest challenge of strength 0 is never picked, and NTLM or
            // Basic can take its place. On equal strength the first one stays.
            if (strength > digestStrength) {
                digest = &c;
                digestStrength = strength;
            }
        } else if (c.IsScheme("NTLM")) {
            if (!ntlm) ntlm = &c;
        } else if (c.IsScheme("Basic")) {
            if (!basic) basic = &c;
        }
    }
    if (digest) return {AuthScheme::Digest, digest};
    if (ntlm) return {AuthScheme::Ntlm, ntlm};
    if (basic) return {AuthScheme::Basic, basic};
    // Other also covers a list whose only entry is a Digest challenge passed over above.
    pick.scheme = offered.challenges.empty() ? AuthScheme::None : AuthScheme::Other;
    return pick;
}

AuthDecision DecideAuth(const AuthChallenges& offered, const AuthDecisionInputs& in) {
    const AuthPick pick = PickAuthScheme(offered);
    AuthDecision d;
    d.scheme = pick.scheme;
    d.challenge = pick.challenge;
    const char* side = in.proxy ? "proxy" : "server";
    // A server's user can be asked for another login; a proxy's login lives in the settings.
    const AuthAction noLogin = in.proxy ? AuthAction::Refused : AuthAction::AskLogin;
    auto refused = [&](std::string why) {
        d.action = noLogin;
        d.why = std::move(why);
        return d;
    };
    switch (pick.scheme) {
        case AuthScheme::None:
            d.action = AuthAction::Refused;
            d.why = std::string("the ") + side + " refused the login and offered no way to log in";
            return d;
        case AuthScheme::Other:
            d.action = AuthAction::Unsupported;
            d.why = std::string("the ") + side + " asks for a login method we do not speak";
            return d;
        case AuthScheme::Basic:
            if (!in.haveCredentials) return refused(std::string("the ") + side + " asks for a login");
            // Proxy Basic goes with every request; a server's Basic login the user typed. Either way a
            // challenge now means that login was not taken.
            return refused(std::string("the ") + side + " refused the login");
        case AuthScheme::Ntlm: {
            // A token marks the server's challenge message, which is valid only right after our
            // negotiate message (step 1). Without a token the server is opening the scheme or
            // turning down what was sent.
            const bool hasChallenge = !pick.challenge->token68.empty();
            if (hasChallenge) {
                if (in.round.ntlmStep == 1) {
                    d.action = AuthAction::SendNtlmAuthenticate;
                    return d;
                }
                // Refused is set directly, not through refused(), because a protocol error is no
                // reason to ask the user for another login.
                d.action = AuthAction::Refused;
                d.why = std::string("the ") + side + " sent an NTLM challenge out of turn";
                return d;
            }
            if (in.round.ntlmStep == 2)
                return refused(std::string("the ") + side + " refused the NTLM login");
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
                // A stale answer faults the nonce, not the password, so the same login is sent
                // again. The retry limit stops a server that calls every nonce stale from looping
                // forever, provided the caller counts staleRetries.
                if (DigestStale(*pick.challenge) && in.round.staleRetries < kMaxDigestStaleRetries) {
                    d.action = AuthAction::SendDigest;
                    return d;
                }
                return refused(std::string("the ") + side + " refused the Digest login");
            }
            d.action = AuthAction::SendDigest;
            return d;
    }
    return d;
}

}  // namespace wf
