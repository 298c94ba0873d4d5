#include "protocols/http/auth_challenge.h"

#include "protocols/http/header_block.h"
#include "res/strings.h"
#include "util/text.h"

namespace wf {

namespace {

bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken68Char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~+/").find(c) != std::string_view::npos;
}

bool IsSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

class Reader {
  public:
    explicit Reader(std::string_view text) : m_text(text) {}

    bool End() const { return m_pos >= m_text.size(); }
    char Peek() const { return End() ? '\0' : m_text[m_pos]; }
    size_t Pos() const { return m_pos; }
    void SkipBlanks() {
        while (!End() && IsSpaceOrTab(m_text[m_pos])) ++m_pos;
    }
    // Empty list elements are allowed: ", , Basic" is one challenge.
    void SkipBlanksAndCommas() {
        while (!End() && (IsSpaceOrTab(m_text[m_pos]) || m_text[m_pos] == ',')) ++m_pos;
    }
    std::string Token() {
        size_t start = m_pos;
        while (!End() && IsTokenChar(m_text[m_pos])) ++m_pos;
        return std::string(m_text.substr(start, m_pos - start));
    }
    // token68: its characters, then any number of "=".
    std::string Token68() {
        size_t start = m_pos;
        while (!End() && IsToken68Char(m_text[m_pos])) ++m_pos;
        if (m_pos == start) return std::string();
        while (!End() && m_text[m_pos] == '=') ++m_pos;
        return std::string(m_text.substr(start, m_pos - start));
    }
    // Whether an auth-param (token BWS "=" BWS value) starts here; the position does not move.
    bool ParamAhead() const {
        size_t p = m_pos;
        size_t start = p;
        while (p < m_text.size() && IsTokenChar(m_text[p])) ++p;
        if (p == start) return false;
        while (p < m_text.size() && IsSpaceOrTab(m_text[p])) ++p;
        if (p >= m_text.size() || m_text[p] != '=') return false;
        ++p;
        while (p < m_text.size() && IsSpaceOrTab(m_text[p])) ++p;
        // "abc==" is a token68, not a param: a value never starts with "=".
        return p < m_text.size() && (m_text[p] == '"' || IsTokenChar(m_text[p]));
    }
    // One auth-param; false with error set when the value breaks the grammar.
    bool Param(AuthParam& param, std::string& error) {
        param.name = ToLower(Token());
        SkipBlanks();
        ++m_pos;  // the "=", seen by ParamAhead
        SkipBlanks();
        if (Peek() != '"') {
            param.value = Token();
            return true;
        }
        ++m_pos;
        while (!End()) {
            char c = m_text[m_pos++];
            if (c == '"') return true;
            if (c == '\\') {
                if (End()) break;
                c = m_text[m_pos++];
            }
            const unsigned char u = static_cast<unsigned char>(c);
            if ((u < 0x20 && c != '\t') || u == 0x7F) {
                error = "control byte in the quoted value of \"" + param.name + "\"";
                return false;
            }
            param.value += c;
        }
        error = "the quoted value of \"" + param.name + "\" does not end";
        return false;
    }

  private:
    std::string_view m_text;
    size_t m_pos = 0;
};

}  // namespace

bool AuthChallenge::IsScheme(std::string_view name) const {
    return EqualsNoCase(scheme, name);
}

const std::string* AuthChallenge::Param(std::string_view name) const {
    for (const AuthParam& p : params)
        if (EqualsNoCase(p.name, name)) return &p.value;
    return nullptr;
}

const AuthChallenge* AuthChallenges::Find(std::string_view scheme) const {
    for (const AuthChallenge& c : challenges)
        if (c.IsScheme(scheme)) return &c;
    return nullptr;
}

AuthChallenges ParseAuthChallenges(std::string_view fieldValue) {
    AuthChallenges out;
    Reader r(fieldValue);
    auto fail = [&](std::string error) {
        out.error = error + " (at byte " + std::to_string(r.Pos()) + ")";
        return out;
    };
    while (true) {
        r.SkipBlanksAndCommas();
        if (r.End()) return out;
        AuthChallenge challenge;
        challenge.scheme = r.Token();
        if (challenge.scheme.empty()) return fail("a challenge does not start with a scheme");
        const size_t afterScheme = r.Pos();
        r.SkipBlanks();
        if (r.End() || r.Peek() == ',') {
            out.challenges.push_back(std::move(challenge));
            continue;
        }
        if (r.Pos() == afterScheme)
            return fail("the scheme \"" + challenge.scheme + "\" runs into other text");
        if (r.ParamAhead()) {
            // Params until the list goes on with something that is not one: the next challenge.
            while (true) {
                AuthParam param;
                std::string error;
                if (!r.Param(param, error)) {
                    challenge.broken = error;
                    out.challenges.push_back(std::move(challenge));
                    return fail(error);
                }
                challenge.params.push_back(std::move(param));
                r.SkipBlanks();
                if (r.End()) break;
                if (r.Peek() != ',') {
                    std::string error = "text after the value of \"" + challenge.params.back().name + "\"";
                    challenge.broken = error;
                    out.challenges.push_back(std::move(challenge));
                    return fail(error);
                }
                r.SkipBlanksAndCommas();
                if (r.End() || !r.ParamAhead()) break;
            }
            out.challenges.push_back(std::move(challenge));
            continue;
        }
        challenge.token68 = r.Token68();
        r.SkipBlanks();
        if (challenge.token68.empty() || (!r.End() && r.Peek() != ',')) {
            std::string error =
                "the scheme \"" + challenge.scheme + "\" is followed by neither params nor a token";
            challenge.token68.clear();
            challenge.broken = error;
            out.challenges.push_back(std::move(challenge));
            return fail(error);
        }
        out.challenges.push_back(std::move(challenge));
    }
}

AuthChallenges ParseAuthChallenges(const HeaderFields& fields, std::string_view fieldName) {
    return ParseAuthChallenges(fields.Combined(fieldName));
}

std::string HttpLoginPrompt(std::string_view realm, std::string_view host) {
    if (Trim(realm).empty()) return FillArgs(LoadString(IDS_LOGIN_HTTP_HOST), {host});
    return FillArgs(LoadString(IDS_LOGIN_HTTP), {realm, host});
}

}  // namespace wf
