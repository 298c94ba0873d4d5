// NTLM messages as the protocol describes them: the negotiate message we send first, the server's
// challenge message read with every offset and length checked against the message, and the
// authenticate message with an NTLMv2 response (NTLMv1 only when the caller asks for it).
//
// Pure functions of bytes: no clock, no randomness, no settings. The caller gives the client
// challenge and the time, so the published examples can be reproduced byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wf {

// Negotiate flags we use.
inline constexpr uint32_t kNtlmUnicode = 0x00000001;
inline constexpr uint32_t kNtlmOem = 0x00000002;
inline constexpr uint32_t kNtlmRequestTarget = 0x00000004;
inline constexpr uint32_t kNtlmNtlm = 0x00000200;
inline constexpr uint32_t kNtlmAlwaysSign = 0x00008000;
inline constexpr uint32_t kNtlmExtendedSecurity = 0x00080000;
inline constexpr uint32_t kNtlmTargetInfo = 0x00800000;
inline constexpr uint32_t kNtlm128 = 0x20000000;
inline constexpr uint32_t kNtlm56 = 0x80000000;

// The first message: the flags above, no domain or workstation named.
std::string NtlmNegotiateMessage();

struct NtlmChallenge {
    uint32_t flags = 0;
    std::string serverChallenge;    // 8 bytes
    std::string targetName;         // as sent (UTF-16LE when the Unicode flag is set)
    bool targetNameUnread = false;  // its field pointed outside the message: left unread
    std::string targetInfo;         // the AV pairs, as sent, ending with the end-of-list pair
    bool hasTimestamp = false;      // the target info carries the server's time
    uint64_t timestamp = 0;         // 100 ns since 1601
};

struct NtlmChallengeResult {
    bool ok = false;
    NtlmChallenge challenge;
    std::string error;  // with !ok: what in the message was wrong
};

// Reads a challenge message (type 2). Every field is checked against the message's length before it
// is read; a message that does not hold together is an error, never read past its end. Only the
// target name, which the answer does not use, is passed over when it points outside.
NtlmChallengeResult ParseNtlmChallenge(std::string_view message);

// Text in UTF-16LE from UTF-8 (bytes that are not UTF-8 count as Latin-1).
std::string NtlmUnicode(std::string_view utf8);

// NT hash of the password (MD4 of its UTF-16LE form).
std::string NtOwfV1(std::string_view password);
// The NTLMv2 key: HMAC-MD5 under the NT hash of the upper-cased user name followed by the domain.
std::string NtOwfV2(std::string_view user, std::string_view password, std::string_view domain);

struct NtlmV2Responses {
    std::string nt;          // NTProofStr followed by the client's blob
    std::string lm;          // LMv2: 16 bytes and the client challenge
    std::string sessionKey;  // the session base key
};
NtlmV2Responses ComputeNtlmV2(std::string_view responseKey, std::string_view serverChallenge,
                              std::string_view clientChallenge, uint64_t timestamp,
                              std::string_view targetInfo);

struct NtlmIdentity {
    std::string user;
    std::string password;
    std::string domain;
    std::string workstation;
};

// Splits "DOMAIN\user" into domain and user; any other name is the user alone.
NtlmIdentity NtlmIdentityFromLogin(std::string_view user, std::string_view password);

struct NtlmAuthenticateInputs {
    NtlmIdentity identity;
    NtlmChallenge challenge;
    std::string clientChallenge;  // 8 random bytes
    uint64_t now = 0;             // the time when the server sent none, 100 ns since 1601
    bool useV1 = false;           // NTLMv1 (with the session-security variant when offered)
};

struct NtlmAuthenticateResult {
    bool ok = false;
    std::string message;
    std::string error;
};

// The authenticate message (type 3) to the challenge. No LM hash is ever sent; NTLMv1 only with
// useV1. An error when a name is too long for the message.
NtlmAuthenticateResult NtlmAuthenticateMessage(const NtlmAuthenticateInputs& in);

// Windows time (100 ns since 1601) from Unix seconds.
uint64_t NtlmTimeFromUnix(int64_t seconds);

}  // namespace wf
