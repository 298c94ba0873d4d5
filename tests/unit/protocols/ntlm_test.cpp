// NTLM messages against the worked examples of the protocol description (user "User", domain
// "Domain", password "Password", server challenge 0123456789abcdef, client challenge aa x 8, time 0).
#include <gtest/gtest.h>

#include <string>

#include "protocols/http/auth/ntlm.h"
#include "util/encoding.h"

namespace wf {
namespace {

std::string Hex(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// The published challenge message: target name "Server", target info with the NetBIOS domain
// "Domain" and computer "Server".
const std::string kChallenge =
    Hex("4e544c4d53535000020000000c000c003800000033828ae20123456789abcdef0000000000000000"
        "2400240044000000060070170000000f53006500720076006500720002000c0044006f006d0061"
        "0069006e0001000c0053006500720076006500720000000000");

TEST(Ntlm, HashesOfTheWorkedExample) {
    EXPECT_EQ(HexLower(NtOwfV1("Password")), "a4f49c406510bdcab6824ee7c30fd852");
    EXPECT_EQ(HexLower(NtOwfV2("User", "Password", "Domain")), "0c868a403bfd7a93a3001ef22ef02e3f");
    // The user name is upper-cased, the domain is not.
    EXPECT_EQ(NtOwfV2("user", "Password", "Domain"), NtOwfV2("User", "Password", "Domain"));
    EXPECT_NE(NtOwfV2("User", "Password", "DOMAIN"), NtOwfV2("User", "Password", "Domain"));
}

TEST(Ntlm, ReadsThePublishedChallenge) {
    NtlmChallengeResult r = ParseNtlmChallenge(kChallenge);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.challenge.flags, 0xe28a8233u);
    EXPECT_EQ(HexLower(r.challenge.serverChallenge), "0123456789abcdef");
    EXPECT_EQ(r.challenge.targetName, NtlmUnicode("Server"));
    EXPECT_EQ(r.challenge.targetInfo.size(), 36u);
    EXPECT_FALSE(r.challenge.hasTimestamp);
}

TEST(Ntlm, V2ResponsesOfTheWorkedExample) {
    NtlmChallengeResult c = ParseNtlmChallenge(kChallenge);
    ASSERT_TRUE(c.ok);
    NtlmV2Responses r = ComputeNtlmV2(NtOwfV2("User", "Password", "Domain"), c.challenge.serverChallenge,
                                      std::string(8, '\xaa'), 0, c.challenge.targetInfo);
    EXPECT_EQ(HexLower(r.nt.substr(0, 16)), "68cd0ab851e51c96aabc927bebef6a1c");
    EXPECT_EQ(HexLower(r.lm), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
    EXPECT_EQ(HexLower(r.sessionKey), "8de40ccadbc14a82f15cb0ad0de95ca3");
}

// Reads a (length, allocated, offset) field of a message.
std::string Field(const std::string& m, size_t at) {
    auto u16 = [&](size_t i) {
        return static_cast<unsigned char>(m[i]) | (static_cast<unsigned char>(m[i + 1]) << 8);
    };
    size_t length = u16(at);
    size_t offset = u16(at + 4) | (u16(at + 6) << 16);
    EXPECT_LE(offset + length, m.size());
    return m.substr(offset, length);
}

TEST(Ntlm, AuthenticateMessageCarriesTheV2AnswerAndNames) {
    NtlmAuthenticateInputs in;
    in.identity = NtlmIdentityFromLogin("Domain\\User", "Password");
    in.identity.workstation = "COMPUTER";
    in.challenge = ParseNtlmChallenge(kChallenge).challenge;
    in.clientChallenge = std::string(8, '\xaa');
    in.now = 0;
    NtlmAuthenticateResult r = NtlmAuthenticateMessage(in);
    ASSERT_TRUE(r.ok) << r.error;
    const std::string& m = r.message;
    ASSERT_GE(m.size(), 64u);
    EXPECT_EQ(m.substr(0, 12), std::string("NTLMSSP\0\3\0\0\0", 12));
    EXPECT_EQ(HexLower(Field(m, 12)), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
    EXPECT_EQ(HexLower(Field(m, 20).substr(0, 16)), "68cd0ab851e51c96aabc927bebef6a1c");
    EXPECT_EQ(Field(m, 28), NtlmUnicode("Domain"));
    EXPECT_EQ(Field(m, 36), NtlmUnicode("User"));
    EXPECT_EQ(Field(m, 44), NtlmUnicode("COMPUTER"));
}

TEST(Ntlm, V1OnlyWhenAsked) {
    NtlmAuthenticateInputs in;
    in.identity = NtlmIdentityFromLogin("User", "Password");
    in.challenge = ParseNtlmChallenge(kChallenge).challenge;
    in.clientChallenge = std::string(8, '\xaa');
    in.useV1 = true;
    // With extended session security (the example's flags offer it): the NTLM2 session response.
    NtlmAuthenticateResult ess = NtlmAuthenticateMessage(in);
    ASSERT_TRUE(ess.ok);
    EXPECT_EQ(HexLower(Field(ess.message, 20)), "7537f803ae367128ca458204bde7caf81e97ed2683267232");
    EXPECT_EQ(HexLower(Field(ess.message, 12)), "aaaaaaaaaaaaaaaa" + std::string(32, '0'));
    // Without: plain NTLMv1, and the LM field never holds an LM hash.
    in.challenge.flags &= ~kNtlmExtendedSecurity;
    NtlmAuthenticateResult v1 = NtlmAuthenticateMessage(in);
    ASSERT_TRUE(v1.ok);
    EXPECT_EQ(HexLower(Field(v1.message, 20)), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
    EXPECT_EQ(Field(v1.message, 12), Field(v1.message, 20));
}

TEST(Ntlm, ServerTimeIsUsedAndLmLeftEmpty) {
    // Target info: the timestamp pair (7), then the end.
    const std::string info = Hex("07000800") + Hex("0102030405060708") + Hex("00000000");
    std::string m = std::string("NTLMSSP\0", 8) + Hex("02000000") + Hex("0000000030000000");
    m += Hex("01028000") + Hex("0123456789abcdef") + std::string(8, '\0');  // Unicode, target info
    m += Hex("1000100030000000") + info;
    NtlmChallengeResult c = ParseNtlmChallenge(m);
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_TRUE(c.challenge.hasTimestamp);
    EXPECT_EQ(c.challenge.timestamp, 0x0807060504030201ull);
    NtlmAuthenticateInputs in;
    in.identity = NtlmIdentityFromLogin("User", "Password");
    in.challenge = c.challenge;
    in.clientChallenge = std::string(8, '\xaa');
    in.now = 12345;
    NtlmAuthenticateResult r = NtlmAuthenticateMessage(in);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(Field(r.message, 12), std::string(24, '\0'));
    // The blob carries the server's time, not ours.
    EXPECT_EQ(Field(r.message, 20).substr(24, 8), Hex("0102030405060708"));
}

TEST(Ntlm, BrokenChallengesAreRefusedNotReadPastTheirEnd) {
    struct Case {
        const char* name;
        std::string message;
    };
    std::string nameOut = kChallenge;
    nameOut[16] = '\x60';  // target name offset beyond the message
    std::string infoOut = kChallenge;
    infoOut[40] = '\x40';  // target info length beyond the message
    std::string pairOut = kChallenge;
    pairOut[0x44 + 2] = '\x30';  // first pair's length beyond the target info
    std::string noEnd = kChallenge;
    noEnd.replace(0x44 + 0x20, 4, Hex("01000000"));  // the end pair is not one
    std::string wrapOffset = kChallenge;
    wrapOffset.replace(44, 4, Hex("ffffffff"));  // an offset that would wrap
    std::string type3 = kChallenge;
    type3[8] = 3;
    const Case cases[] = {
        {"empty", ""},
        {"short", kChallenge.substr(0, 31)},
        {"signature", "NTLMSSQ" + kChallenge.substr(7)},
        {"not a challenge", type3},
        {"info outside", infoOut},
        {"pair outside", pairOut},
        {"no end pair", noEnd},
        {"wrapping offset", wrapOffset},
        {"cut in the target info", kChallenge.substr(0, kChallenge.size() - 6)},
    };
    // The target name is not needed for the answer: one outside the message is passed over unread.
    NtlmChallengeResult name = ParseNtlmChallenge(nameOut);
    EXPECT_TRUE(name.ok) << name.error;
    EXPECT_TRUE(name.challenge.targetNameUnread);
    EXPECT_EQ(name.challenge.targetName, "");
    EXPECT_EQ(name.challenge.targetInfo.size(), 36u);
    for (const Case& c : cases) {
        NtlmChallengeResult r = ParseNtlmChallenge(c.message);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_FALSE(r.error.empty()) << c.name;
    }
    // Every cut of the good message is either refused or read within its bytes (ASan watches).
    for (size_t n = 0; n <= kChallenge.size(); ++n) ParseNtlmChallenge(kChallenge.substr(0, n));
}

TEST(Ntlm, NegotiateMessageAndIdentity) {
    std::string m = NtlmNegotiateMessage();
    ASSERT_EQ(m.size(), 32u);
    EXPECT_EQ(m.substr(0, 12), std::string("NTLMSSP\0\1\0\0\0", 12));
    const uint32_t flags = static_cast<unsigned char>(m[12]) | (static_cast<unsigned char>(m[13]) << 8) |
                           (static_cast<unsigned char>(m[14]) << 16) |
                           (static_cast<uint32_t>(static_cast<unsigned char>(m[15])) << 24);
    EXPECT_TRUE(flags & kNtlmNtlm);
    EXPECT_TRUE(flags & kNtlmUnicode);
    NtlmIdentity a = NtlmIdentityFromLogin("CORP\\alice", "pw");
    EXPECT_EQ(a.domain, "CORP");
    EXPECT_EQ(a.user, "alice");
    NtlmIdentity b = NtlmIdentityFromLogin("alice@corp.example", "pw");
    EXPECT_EQ(b.domain, "");
    EXPECT_EQ(b.user, "alice@corp.example");
    EXPECT_EQ(NtlmUnicode("a\xc3\xa9"), std::string("a\0\xe9\0", 4));
    EXPECT_EQ(NtlmUnicode("\xf0\x9f\x98\x80"), std::string("\x3d\xd8\x00\xde", 4));
}

}  // namespace
}  // namespace wf
