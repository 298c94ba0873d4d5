#include "protocols/http/auth/ntlm.h"

#include <cstring>

#include "platform/hash.h"
#include "util/md4.h"
#include "util/md5.h"

namespace wf {

namespace {

constexpr std::string_view kSignature("NTLMSSP\0", 8);
constexpr uint16_t kAvEol = 0;
constexpr uint16_t kAvTimestamp = 7;

void PutLe16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void PutLe32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutLe64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
uint16_t Le16(std::string_view b, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                                 (static_cast<unsigned char>(b[at + 1]) << 8));
}
uint32_t Le32(std::string_view b, size_t at) {
    return static_cast<uint32_t>(Le16(b, at)) | (static_cast<uint32_t>(Le16(b, at + 2)) << 16);
}
uint64_t Le64(std::string_view b, size_t at) {
    return static_cast<uint64_t>(Le32(b, at)) | (static_cast<uint64_t>(Le32(b, at + 4)) << 32);
}

// Reads the (length, allocated, offset) field at `at`; false when it points outside the message.
bool ReadField(std::string_view message, size_t at, std::string& out) {
    if (at + 8 > message.size()) return false;
    uint16_t length = Le16(message, at);
    uint32_t offset = Le32(message, at + 4);
    if (length == 0) {
        out.clear();
        return true;
    }
    if (offset > message.size() || length > message.size() - offset) return false;
    out.assign(message.substr(offset, length));
    return true;
}

std::string UpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The 7 key bytes spread over 8 DES key bytes (parity bits left as they fall).
void DesKey(const unsigned char* in7, unsigned char (&key)[8]) {
    key[0] = in7[0];
    key[1] = static_cast<unsigned char>((in7[0] << 7) | (in7[1] >> 1));
    key[2] = static_cast<unsigned char>((in7[1] << 6) | (in7[2] >> 2));
    key[3] = static_cast<unsigned char>((in7[2] << 5) | (in7[3] >> 3));
    key[4] = static_cast<unsigned char>((in7[3] << 4) | (in7[4] >> 4));
    key[5] = static_cast<unsigned char>((in7[4] << 3) | (in7[5] >> 5));
    key[6] = static_cast<unsigned char>((in7[5] << 2) | (in7[6] >> 6));
    key[7] = static_cast<unsigned char>(in7[6] << 1);
}

// DESL: the 16-byte key, padded to 21, encrypts the 8 bytes three times.
std::string Desl(std::string_view key16, std::string_view data8) {
    unsigned char key[21] = {};
    std::memcpy(key, key16.data(), std::min<size_t>(key16.size(), 16));
    std::string out;
    for (int i = 0; i < 3; ++i) {
        unsigned char k[8];
        DesKey(key + 7 * i, k);
        unsigned char in[8] = {}, result[8];
        std::memcpy(in, data8.data(), std::min<size_t>(data8.size(), 8));
        if (!DesEncryptBlock(k, in, result)) return std::string();
        out.append(reinterpret_cast<const char*>(result), 8);
    }
    return out;
}

}  // namespace

std::string NtlmNegotiateMessage() {
    std::string out(kSignature);
    PutLe32(out, 1);
    PutLe32(out, kNtlmUnicode | kNtlmOem | kNtlmRequestTarget | kNtlmNtlm | kNtlmAlwaysSign |
                     kNtlmExtendedSecurity | kNtlm128 | kNtlm56);
    out.append(16, '\0');  // no domain, no workstation
    return out;
}

NtlmChallengeResult ParseNtlmChallenge(std::string_view message) {
    NtlmChallengeResult r;
    if (message.size() < 32) {
        r.error = "the challenge message is too short (" + std::to_string(message.size()) + " bytes)";
        return r;
    }
    if (message.substr(0, 8) != kSignature) {
        r.error = "the challenge message does not start with the NTLM signature";
        return r;
    }
    if (Le32(message, 8) != 2) {
        r.error = "the message is not a challenge (type " + std::to_string(Le32(message, 8)) + ")";
        return r;
    }
    NtlmChallenge& c = r.challenge;
    // The target name only informs: one that points outside the message (some proxies' helpers
    // leave its offset unset) is left unread, and the answer does not need it.
    if (!ReadField(message, 12, c.targetName)) {
        c.targetName.clear();
        c.targetNameUnread = true;
    }
    c.flags = Le32(message, 20);
    c.serverChallenge.assign(message.substr(24, 8));
    // Older servers end the message before the target info field.
    if (message.size() >= 48 && (c.flags & kNtlmTargetInfo)) {
        if (!ReadField(message, 40, c.targetInfo)) {
            r.error = "the challenge's target information lies outside the message";
            return r;
        }
        // Each pair's length is checked against what is left of the target information.
        size_t at = 0;
        bool ended = false;
        while (at + 4 <= c.targetInfo.size()) {
            uint16_t id = Le16(c.targetInfo, at);
            uint16_t length = Le16(c.targetInfo, at + 2);
            if (length > c.targetInfo.size() - at - 4) {
                r.error = "a pair of the challenge's target information runs past its end";
                return r;
            }
            if (id == kAvEol) {
                ended = true;
                break;
            }
            if (id == kAvTimestamp && length == 8) {
                c.hasTimestamp = true;
                c.timestamp = Le64(c.targetInfo, at + 4);
            }
            at += 4 + length;
        }
        if (!ended && !c.targetInfo.empty()) {
            r.error = "the challenge's target information has no end";
            return r;
        }
    }
    r.ok = true;
    return r;
}

std::string NtlmUnicode(std::string_view utf8) {
    std::string out;
    size_t i = 0;
    while (i < utf8.size()) {
        auto b = static_cast<unsigned char>(utf8[i]);
        uint32_t cp = b;
        size_t len = 1;
        auto cont = [&](size_t k) {
            return i + k < utf8.size() && (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
        };
        if (b >= 0xC2 && b <= 0xDF && cont(1)) {
            cp = ((b & 0x1Fu) << 6) | (utf8[i + 1] & 0x3F);
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF && cont(1) && cont(2)) {
            cp = ((b & 0x0Fu) << 12) | ((utf8[i + 1] & 0x3Fu) << 6) | (utf8[i + 2] & 0x3F);
            len = 3;
        } else if (b >= 0xF0 && b <= 0xF4 && cont(1) && cont(2) && cont(3)) {
            cp = ((b & 0x07u) << 18) | ((utf8[i + 1] & 0x3Fu) << 12) | ((utf8[i + 2] & 0x3Fu) << 6) |
                 (utf8[i + 3] & 0x3F);
            len = 4;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            PutLe16(out, static_cast<uint16_t>(0xD800 + (cp >> 10)));
            PutLe16(out, static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            PutLe16(out, static_cast<uint16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::string NtOwfV1(std::string_view password) {
    return Md4(NtlmUnicode(password));
}

std::string NtOwfV2(std::string_view user, std::string_view password, std::string_view domain) {
    return HmacMd5(NtOwfV1(password), NtlmUnicode(UpperAscii(user) + std::string(domain)));
}

NtlmV2Responses ComputeNtlmV2(std::string_view responseKey, std::string_view serverChallenge,
                              std::string_view clientChallenge, uint64_t timestamp,
                              std::string_view targetInfo) {
    std::string blob;
    blob += '\x01';
    blob += '\x01';
    blob.append(6, '\0');
    PutLe64(blob, timestamp);
    blob += clientChallenge;
    blob.append(4, '\0');
    blob += targetInfo;
    blob.append(4, '\0');
    NtlmV2Responses r;
    std::string proof = HmacMd5(responseKey, std::string(serverChallenge) + blob);
    r.nt = proof + blob;
    r.lm = HmacMd5(responseKey, std::string(serverChallenge) + std::string(clientChallenge)) +
           std::string(clientChallenge);
    r.sessionKey = HmacMd5(responseKey, proof);
    return r;
}

NtlmIdentity NtlmIdentityFromLogin(std::string_view user, std::string_view password) {
    NtlmIdentity id;
    id.password = std::string(password);
    size_t slash = user.find('\\');
    if (slash != std::string_view::npos) {
        id.domain = std::string(user.substr(0, slash));
        id.user = std::string(user.substr(slash + 1));
    } else {
        id.user = std::string(user);
    }
    return id;
}

NtlmAuthenticateResult NtlmAuthenticateMessage(const NtlmAuthenticateInputs& in) {
    NtlmAuthenticateResult r;
    const NtlmChallenge& c = in.challenge;
    const bool unicode = (c.flags & kNtlmUnicode) != 0;
    auto text = [unicode](std::string_view s) { return unicode ? NtlmUnicode(s) : std::string(s); };
    const std::string domain = text(in.identity.domain);
    const std::string user = text(in.identity.user);
    const std::string workstation = text(in.identity.workstation);

    std::string nt, lm;
    if (in.useV1) {
        const std::string hash = NtOwfV1(in.identity.password);
        if (c.flags & kNtlmExtendedSecurity) {
            CMD5 md5;
            md5.Add(c.serverChallenge);
            md5.Add(in.clientChallenge);
            nt = Desl(hash, md5.Finish().substr(0, 8));
            lm = in.clientChallenge + std::string(16, '\0');
        } else {
            nt = Desl(hash, c.serverChallenge);
            lm = nt;  // no LM hash: the NT answer stands in its place
        }
    } else {
        const std::string key = NtOwfV2(in.identity.user, in.identity.password, in.identity.domain);
        const uint64_t time = c.hasTimestamp ? c.timestamp : in.now;
        NtlmV2Responses v2 = ComputeNtlmV2(key, c.serverChallenge, in.clientChallenge, time, c.targetInfo);
        nt = v2.nt;
        // With the server's time in the target info the LMv2 answer is left empty (zeros).
        lm = c.hasTimestamp ? std::string(24, '\0') : v2.lm;
    }

    uint32_t flags = (unicode ? kNtlmUnicode : kNtlmOem) | kNtlmRequestTarget | kNtlmNtlm | kNtlmAlwaysSign;
    flags |= c.flags & (kNtlmExtendedSecurity | kNtlmTargetInfo | kNtlm128 | kNtlm56);

    constexpr size_t kHeader = 64;
    const std::string_view parts[] = {lm, nt, domain, user, workstation};
    size_t total = kHeader;
    for (std::string_view p : parts) total += p.size();
    if (total > 0xFFFF || nt.size() > 0xFFFF) {
        r.error = "the user name, domain or target information is too long for an NTLM message";
        return r;
    }
    std::string& out = r.message;
    out.assign(kSignature);
    PutLe32(out, 3);
    // Payload order: domain, user, workstation, LM, NT (what Windows sends).
    size_t offset = kHeader;
    size_t offsets[5];
    for (int i : {2, 3, 4, 0, 1}) {
        offsets[i] = offset;
        offset += parts[i].size();
    }
    for (int i = 0; i < 5; ++i) {
        PutLe16(out, static_cast<uint16_t>(parts[i].size()));
        PutLe16(out, static_cast<uint16_t>(parts[i].size()));
        PutLe32(out, static_cast<uint32_t>(offsets[i]));
    }
    // No session key is exchanged.
    PutLe16(out, 0);
    PutLe16(out, 0);
    PutLe32(out, static_cast<uint32_t>(offset));
    PutLe32(out, flags);
    for (int i : {2, 3, 4, 0, 1}) out += parts[i];
    r.ok = true;
    return r;
}

uint64_t NtlmTimeFromUnix(int64_t seconds) {
    return static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ULL;
}

}  // namespace wf
