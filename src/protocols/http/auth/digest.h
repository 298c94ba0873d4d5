// Digest access authentication (RFC 7616, and the older RFC 2617 and 2069 forms servers still
// send): the Authorization (or Proxy-Authorization) value that answers one challenge. MD5, SHA-256
// and SHA-512-256, each also in its "-sess" form; qop "auth", or "auth-int" when that is all a server
// offers. Pure: the caller gives the client nonce and the count.
#pragma once

#include <string>
#include <string_view>

namespace wf {

struct AuthChallenge;

struct DigestInputs {
    std::string user;
    std::string password;
    std::string method;  // "GET", "CONNECT", ...
    std::string uri;     // the request target exactly as the request line has it
    std::string body;    // for auth-int
    std::string cnonce;
    unsigned nc = 1;
};

struct DigestAnswer {
    bool ok = false;
    std::string value;  // "Digest username=..., response=..."
    std::string error;  // with !ok: why the challenge cannot be answered
};

DigestAnswer DigestAuthorization(const AuthChallenge& challenge, const DigestInputs& in);

// Why the challenge cannot be answered (an algorithm or qop we do not speak, no nonce, a value cut
// short), for the log and the error text; "" when it can be.
std::string DigestProblem(const AuthChallenge& challenge);

// How much a Digest challenge is worth to us: 3 for SHA-512-256, 2 for SHA-256, 1 for MD5, 0 for one
// we cannot answer. Used to choose among several challenges.
int DigestStrength(const AuthChallenge& challenge);

// True when the challenge says the nonce went stale (the login itself was right).
bool DigestStale(const AuthChallenge& challenge);

}  // namespace wf
