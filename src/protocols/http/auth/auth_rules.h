// The decisions of a login handshake with a server (401) or a proxy (407), as pure functions of
// what was offered and what we already sent. The HTTP client keeps one AuthRound per side.
//
// Rules that keep a handshake from looping or leaking:
// - one NTLM authenticate message per request and connection: a second challenge after it means
//   the login was refused;
// - a Digest answer is sent again only for a stale nonce, and only a bounded number of times;
// - Basic is answered only when nothing stronger is offered (a host that asks for NTLM or Digest
//   never gets the password in Basic);
// - a new connection to start a handshake over is made a bounded number of times.
#pragma once

#include <string>

namespace wf {

struct AuthChallenge;
struct AuthChallenges;

enum class AuthScheme { None, Basic, Digest, Ntlm, Other };

// The scheme we answer among those offered: Digest (SHA-256 before MD5) before NTLM before Basic.
// Other when only schemes we cannot speak were offered; None when nothing was.
struct AuthPick {
    AuthScheme scheme = AuthScheme::None;
    const AuthChallenge* challenge = nullptr;  // the one to answer; null for None and Other
};
AuthPick PickAuthScheme(const AuthChallenges& offered);

inline constexpr int kMaxAuthRestarts = 2;  // new connections for one handshake
inline constexpr int kMaxDigestStaleRetries = 2;

// What one side of the exchange has done so far.
struct AuthRound {
    AuthScheme scheme = AuthScheme::None;
    // NTLM on the current connection: 0 nothing sent, 1 negotiate sent, 2 authenticate sent.
    int ntlmStep = 0;
    bool digestSent = false;  // the last request carried a Digest answer
    bool basicSent = false;   // the last request carried Basic credentials
    int staleRetries = 0;
    int restarts = 0;
};

enum class AuthAction {
    SendNtlmNegotiate,     // the next request carries the negotiate message
    SendNtlmAuthenticate,  // the next request, on this connection, carries the authenticate message
    SendDigest,            // the next request carries a Digest answer to this challenge
    AskLogin,              // a server: the user is asked for a login (none, or it was refused)
    Refused,               // the login is refused or missing and nobody can be asked: stop
    Unsupported,           // only schemes we cannot speak
};

struct AuthDecision {
    AuthAction action = AuthAction::Refused;
    AuthScheme scheme = AuthScheme::None;
    const AuthChallenge* challenge = nullptr;
    std::string why;  // for the log and the error text: what happened, never a secret
};

struct AuthDecisionInputs {
    bool proxy = false;            // a 407 from the proxy we use
    bool haveCredentials = false;  // a login for this side (server: for this origin)
    AuthRound round;
};

AuthDecision DecideAuth(const AuthChallenges& offered, const AuthDecisionInputs& in);

// Servers and proxies (by a key of the caller's) that asked for NTLM or Digest during this run: they
// never get a password in Basic afterwards, from any job. Thread-safe.
void NoteStrongLogin(const std::string& key);
bool AskedForStrongLogin(const std::string& key);
void ForgetStrongLogins();  // for tests

}  // namespace wf
