#include "protocols/http/server_digest.h"

#include "util/encoding.h"
#include "util/text.h"

namespace wf {

namespace {

// Bytes of each algorithm's digest, and its rank (a stronger one wins).
struct Algorithm {
    std::string_view name;
    size_t bytes;
    int rank;
};
constexpr Algorithm kAlgorithms[] = {{"sha-512", 64, 3}, {"sha-256", 32, 2}, {"md5", 16, 1}};

const Algorithm* AlgorithmNamed(std::string_view name) {
    for (const Algorithm& a : kAlgorithms)
        if (EqualsNoCase(a.name, name)) return &a;
    return nullptr;
}

bool IsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Strict Base64 of exactly the algorithm's digest: the alphabet, then at most two "=".
std::string DigestBytes(std::string_view text, const Algorithm& a) {
    size_t n = 0;
    while (n < text.size() && IsBase64Char(text[n])) ++n;
    size_t pad = 0;
    while (n + pad < text.size() && text[n + pad] == '=') ++pad;
    if (n == 0 || n + pad != text.size() || pad > 2) return std::string();
    std::string bytes = Base64Decode(text.substr(0, n));
    return bytes.size() == a.bytes ? bytes : std::string();
}

void Offer(ServerDigest& best, int& bestRank, const Algorithm* a, std::string_view encoded) {
    if (!a || a->rank <= bestRank) return;
    std::string bytes = DigestBytes(encoded, *a);
    if (bytes.empty()) return;
    best.algorithm = std::string(a->name);
    best.hex = HexLower(bytes);
    bestRank = a->rank;
}

bool IsKeyChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == '*';
}

bool IsSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

// A bare item or parameter value other than a byte sequence: a string, or a token, number or
// boolean up to the next delimiter. False when a string does not end.
bool SkipBareValue(std::string_view text, size_t& i) {
    if (i < text.size() && text[i] == '"') {
        for (++i; i < text.size(); ++i) {
            if (text[i] == '\\') {
                ++i;
            } else if (text[i] == '"') {
                ++i;
                return true;
            }
        }
        return false;
    }
    while (i < text.size() && text[i] != ';' && text[i] != ',' && !IsSpaceOrTab(text[i])) ++i;
    return true;
}

}  // namespace

ServerDigest ReprDigest(std::string_view value) {
    ServerDigest found;
    int foundRank = 0;
    size_t i = 0;
    auto blanks = [&] {
        while (i < value.size() && IsSpaceOrTab(value[i])) ++i;
    };
    blanks();
    while (i < value.size()) {
        const size_t keyStart = i;
        while (i < value.size() && IsKeyChar(value[i])) ++i;
        if (i == keyStart) return {};
        const std::string_view key = value.substr(keyStart, i - keyStart);
        if (i < value.size() && value[i] == '=') {
            ++i;
            if (i < value.size() && value[i] == ':') {
                const size_t end = value.find(':', i + 1);
                if (end == std::string_view::npos) return {};
                Offer(found, foundRank, AlgorithmNamed(key), value.substr(i + 1, end - i - 1));
                i = end + 1;
            } else if (!SkipBareValue(value, i)) {
                return {};
            }
        }
        // Parameters of the member.
        while (i < value.size() && value[i] == ';') {
            ++i;
            blanks();
            const size_t nameStart = i;
            while (i < value.size() && IsKeyChar(value[i])) ++i;
            if (i == nameStart) return {};
            if (i < value.size() && value[i] == '=') {
                ++i;
                if (i < value.size() && value[i] == ':') {
                    const size_t end = value.find(':', i + 1);
                    if (end == std::string_view::npos) return {};
                    i = end + 1;
                } else if (!SkipBareValue(value, i)) {
                    return {};
                }
            }
        }
        blanks();
        if (i >= value.size()) break;
        if (value[i] != ',') return {};
        ++i;
        blanks();
        // A trailing comma is a parse failure of the whole field.
        if (i >= value.size()) return {};
    }
    return found;
}

ServerDigest InstanceDigest(std::string_view value) {
    ServerDigest best;
    int bestRank = 0;
    size_t start = 0;
    while (start <= value.size()) {
        size_t end = value.find(',', start);
        if (end == std::string_view::npos) end = value.size();
        const std::string item = Trim(value.substr(start, end - start));
        const size_t eq = item.find('=');
        if (eq != std::string::npos) {
            const std::string name = Trim(std::string_view(item).substr(0, eq));
            const std::string encoded = StripQuotes(Trim(std::string_view(item).substr(eq + 1)));
            Offer(best, bestRank, AlgorithmNamed(name), encoded);
        }
        start = end + 1;
    }
    return best;
}

}  // namespace wf
