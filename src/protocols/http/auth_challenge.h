// The challenges of a WWW-Authenticate (or Proxy-Authenticate) field, read as HTTP defines them: a
// comma-separated list of challenges, each an auth scheme followed by either a token68 or a
// comma-separated list of auth-params (name=token or name="quoted string" with backslash escapes).
// Commas separate both the challenges and their params, so "Basic, Other, NTLM" is three schemes
// and "Other realm=a, Basic realm=b" two challenges. Several fields of one answer are one list.
//
// A pure parser of complete field values; it takes no decisions beyond telling what was offered.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wf {

class HeaderFields;

struct AuthParam {
    std::string name;   // lower case: names are compared ignoring case
    std::string value;  // quotes removed, escapes resolved
};

struct AuthChallenge {
    std::string scheme;  // as sent
    std::string token68;
    std::vector<AuthParam> params;
    // Where the field's value broke the grammar inside this challenge (it keeps the params before
    // the break); "" when the challenge is whole.
    std::string broken;

    bool IsScheme(std::string_view name) const;
    // The first param of that name (ignoring case); null when there is none.
    const std::string* Param(std::string_view name) const;
};

struct AuthChallenges {
    std::vector<AuthChallenge> challenges;
    // Where the value broke the grammar; the challenges up to there are kept (a challenge cut short
    // keeps the params before the break).
    std::string error;

    bool Ok() const { return error.empty(); }
    // The first challenge of that scheme (ignoring case); null when it was not offered.
    const AuthChallenge* Find(std::string_view scheme) const;
};

AuthChallenges ParseAuthChallenges(std::string_view fieldValue);
// Every field of that name ("WWW-Authenticate", "Proxy-Authenticate") read as one list.
AuthChallenges ParseAuthChallenges(const HeaderFields& fields, std::string_view fieldName);

// The login prompt for a server's Basic challenge: the realm and the host, or the host alone when
// the challenge names no realm.
std::string HttpLoginPrompt(std::string_view realm, std::string_view host);

}  // namespace wf
