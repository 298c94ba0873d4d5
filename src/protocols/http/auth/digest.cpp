#include "protocols/http/auth/digest.h"

#include <cstdio>

#include "engine/item_errors.h"
#include "platform/hash.h"
#include "protocols/http/auth_challenge.h"
#include "util/encoding.h"
#include "util/md5.h"
#include "util/text.h"
#include "util/url.h"

namespace wf {

namespace {

enum class Algorithm { Md5, Sha256, Sha512_256, Unknown };

struct AlgorithmChoice {
    Algorithm algorithm = Algorithm::Unknown;
    bool session = false;
    std::string name;
};

AlgorithmChoice ReadAlgorithm(const AuthChallenge& c) {
    AlgorithmChoice a;
    const std::string* p = c.Param("algorithm");
    a.name = p ? Trim(*p) : "MD5";
    std::string upper = ToUpper(a.name);
    if (upper.size() > 5 && upper.substr(upper.size() - 5) == "-SESS") {
        a.session = true;
        upper.resize(upper.size() - 5);
    }
    if (upper == "MD5") a.algorithm = Algorithm::Md5;
    if (upper == "SHA-256") a.algorithm = Algorithm::Sha256;
    if (upper == "SHA-512-256") a.algorithm = Algorithm::Sha512_256;
    return a;
}

std::string Hash(Algorithm algorithm, std::string_view text) {
    if (algorithm == Algorithm::Md5) return Md5Text(text);
    const std::string raw =
        CHash::Of(algorithm == Algorithm::Sha512_256 ? HashKind::Sha512_256 : HashKind::Sha256, text);
    return raw.empty() ? std::string() : HexLower(raw);
}

// A quoted-string for the answer: quotes and backslashes escaped.
std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

bool HasToken(std::string_view list, std::string_view token) {
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        std::string_view item =
            list.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
        if (EqualsNoCase(Trim(item), token)) return true;
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    return false;
}

bool NeedsExtendedName(std::string_view user) {
    for (char c : user)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

// RFC 5987 ext-value for a user name the quoted form cannot carry.
std::string ExtendedName(std::string_view user) {
    return "UTF-8''" + PercentEncodeExcept(user, "!#$&+-.^_`|~");
}

}  // namespace

int DigestStrength(const AuthChallenge& challenge) {
    if (!DigestProblem(challenge).empty()) return 0;
    switch (ReadAlgorithm(challenge).algorithm) {
        case Algorithm::Sha512_256:
            return 3;
        case Algorithm::Sha256:
            return 2;
        case Algorithm::Md5:
            return 1;
        default:
            return 0;
    }
}

bool DigestStale(const AuthChallenge& challenge) {
    const std::string* p = challenge.Param("stale");
    return p && EqualsNoCase(Trim(*p), "true");
}

std::string DigestProblem(const AuthChallenge& c) {
    // A challenge cut short may have lost the very param that matters (its qop, its opaque).
    if (!c.broken.empty()) return "the Digest challenge is broken: " + c.broken;
    const AlgorithmChoice alg = ReadAlgorithm(c);
    if (alg.algorithm == Algorithm::Unknown)
        return "the Digest algorithm \"" + OneLineCause(alg.name, 60) + "\" is not one we speak";
    const std::string* nonce = c.Param("nonce");
    if (!nonce || nonce->empty()) return "the Digest challenge has no nonce";
    const std::string* qop = c.Param("qop");
    if (qop && !HasToken(*qop, "auth") && !HasToken(*qop, "auth-int"))
        return "the Digest challenge offers no protection we speak (qop=" + OneLineCause(*qop, 60) + ")";
    return std::string();
}

DigestAnswer DigestAuthorization(const AuthChallenge& c, const DigestInputs& in) {
    DigestAnswer a;
    a.error = DigestProblem(c);
    if (!a.error.empty()) return a;
    const AlgorithmChoice alg = ReadAlgorithm(c);
    const std::string* realmParam = c.Param("realm");
    const std::string realm = realmParam ? *realmParam : "";
    const std::string& nonce = *c.Param("nonce");
    const std::string* qopParam = c.Param("qop");
    std::string qop;
    if (qopParam) qop = HasToken(*qopParam, "auth") ? "auth" : "auth-int";
    const std::string* userhashParam = c.Param("userhash");
    const bool userhash = userhashParam && EqualsNoCase(Trim(*userhashParam), "true");
    char ncText[9];
    std::snprintf(ncText, sizeof ncText, "%08x", in.nc);

    std::string ha1 = Hash(alg.algorithm, in.user + ":" + realm + ":" + in.password);
    if (alg.session) ha1 = Hash(alg.algorithm, ha1 + ":" + nonce + ":" + in.cnonce);
    std::string a2 = in.method + ":" + in.uri;
    if (qop == "auth-int") a2 += ":" + Hash(alg.algorithm, in.body);
    const std::string ha2 = Hash(alg.algorithm, a2);
    const std::string response =
        qop.empty()
            ? Hash(alg.algorithm, ha1 + ":" + nonce + ":" + ha2)
            : Hash(alg.algorithm, ha1 + ":" + nonce + ":" + ncText + ":" + in.cnonce + ":" + qop + ":" + ha2);

    std::string& v = a.value;
    v = "Digest ";
    if (userhash)
        v += "username=" + Quoted(Hash(alg.algorithm, in.user + ":" + realm));
    else if (NeedsExtendedName(in.user))
        v += "username*=" + ExtendedName(in.user);
    else
        v += "username=" + Quoted(in.user);
    v += ", realm=" + Quoted(realm);
    v += ", uri=" + Quoted(in.uri);
    if (c.Param("algorithm")) v += ", algorithm=" + alg.name;
    v += ", nonce=" + Quoted(nonce);
    if (!qop.empty()) {
        v += ", nc=" + std::string(ncText);
        v += ", cnonce=" + Quoted(in.cnonce);
        v += ", qop=" + qop;
    }
    v += ", response=" + Quoted(response);
    if (const std::string* opaque = c.Param("opaque")) v += ", opaque=" + Quoted(*opaque);
    if (userhash) v += ", userhash=true";
    a.ok = true;
    return a;
}

}  // namespace wf
