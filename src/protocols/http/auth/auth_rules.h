// The decisions of a login handshake with a server (401) or a proxy (407), as pure functions of
// what was offered and what we already sent. The HTTP client keeps one AuthRound per side.
//
// Rules that keep a handshake from looping or leaking:
// - one NTLM authenticate message per request and connection: a second challenge after it means
//   the login was refused;
// - a Digest answer is sent again only for a stale nonce, and only a bounded number of times;
// - credentials go only in answer to a challenge that names their scheme: Basic only to a server or
//   proxy that asked for Basic (unless the publisher asks for it on the first request), and only
//   when nothing stronger is offered (a host that asks for NTLM or Digest never gets it in Basic);
// - a challenge that cannot be answered (a method we do not speak, a broken Digest or NTLM
//   challenge) stops the login at once instead of asking again without credentials;
// - a new connection to start a handshake over is made a bounded number of times.
#pragma once

#include <string>

namespace wf {

struct AuthChallenge;
struct AuthChallenges;

enum class AuthScheme { None, Basic, Digest, Ntlm, Other };

// The scheme we answer among those offered: Digest (SHA-512-256, SHA-256, MD5) before NTLM before
// Basic; a Digest or NTLM challenge we cannot answer counts as not offered. Other when nothing
// offered can be answered; None when nothing was offered.
struct AuthPick {
    AuthScheme scheme = AuthScheme::None;
    const AuthChallenge* challenge = nullptr;     // the one to answer; null for None and Other
    const AuthChallenge* unanswerable = nullptr;  // the first Digest or NTLM challenge we cannot answer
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
    SendBasic,             // the next request carries the login in Basic
    AskLogin,              // a server: the user is asked for a login (none, or it was refused)
    Refused,               // the login is refused or missing and nobody can be asked: stop
    Unsupported,           // nothing offered can be answered (why says what): stop
};

struct AuthDecision {
    AuthAction action = AuthAction::Refused;
    AuthScheme scheme = AuthScheme::None;
    const AuthChallenge* challenge = nullptr;
    std::string why;  // for the log and the error text: what happened, never a secret
    // Unsupported: a scheme we speak was offered in a form we cannot answer (why says how).
    bool unanswerable = false;
    // AskLogin, Refused: the login we sent was not taken (a wrong user name or password).
    bool loginRefused = false;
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
// Servers and proxies that asked for Basic during this run: their later requests carry the login in
// Basic from the start, as a browser does within a protected space.
void NoteBasicLogin(const std::string& key);
bool AskedForBasicLogin(const std::string& key);
void ForgetStrongLogins();  // both lists; for tests

// The publisher's choice ([Tote] SendLoginFirst=1) for servers that never ask: a server's login
// goes in Basic on the first request. Set once the block is read; off by default.
void SetSendLoginFirst(bool on);
bool SendLoginFirst();

}  // namespace wf
