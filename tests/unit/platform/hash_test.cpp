#include "platform/hash.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/sha512_256.h"

#ifndef _WIN32
#include <openssl/evp.h>
#endif

namespace wf {
namespace {

std::string HexLower(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

struct KnownDigest {
    HashKind kind;
    std::string input;
    const char* hex;
};

// Published test vectors ("abc" and the empty message) for every kind the system layer offers.
TEST(Hash, EveryKindGivesItsKnownDigest) {
    const KnownDigest cases[] = {
        {HashKind::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {HashKind::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {HashKind::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {HashKind::Sha512, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
         "454d4423643ce80e2a9ac94fa54ca49f"},
        {HashKind::Sha512_256, "abc", "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23"},
        {HashKind::Sha512_256, "", "c672b8d1ef56ed28ab87c3622c5114069bdd3ad7b8f9737498d0c01ecef0967a"},
        {HashKind::Md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    };
    for (const KnownDigest& c : cases) {
        const std::string raw = CHash::Of(c.kind, c.input);
        EXPECT_EQ(raw.size(), HashSize(c.kind));
        EXPECT_EQ(HexLower(raw), c.hex) << static_cast<int>(c.kind) << " of \"" << c.input << "\"";
    }
}

TEST(Hash, InitStartsAgainAndMayChangeTheKind) {
    CHash hash(HashKind::Sha256);
    hash.Update("stale bytes", 11);
    ASSERT_TRUE(hash.Init(HashKind::Md5));
    hash.Update("a", 1);
    hash.Update("bc", 2);
    EXPECT_EQ(HexLower(hash.Final()), "900150983cd24fb0d6963f7d28e17f72");
    // After Final the digest is spent until begun again.
    hash.Update("abc", 3);
    EXPECT_EQ(hash.Final(), "");
    hash.Init();
    hash.Update("abc", 3);
    EXPECT_EQ(HexLower(hash.Final()), "900150983cd24fb0d6963f7d28e17f72");
}

#ifndef _WIN32
// Our own SHA-512/256 (the one CNG lacks) against OpenSSL's at every length around the padding's
// block edges, fed in random pieces.
TEST(Hash, OwnSha512_256MatchesOpenSslAtEveryLength) {
    std::mt19937 rng(512256);
    for (size_t size = 0; size <= 300; ++size) {
        std::string bytes(size, '\0');
        for (char& c : bytes) c = static_cast<char>(rng());
        unsigned char ref[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        ASSERT_EQ(EVP_Digest(bytes.data(), bytes.size(), ref, &len, EVP_sha512_256(), nullptr), 1);
        CSha512_256 own;
        for (size_t pos = 0; pos < size;) {
            const size_t take = std::min<size_t>(rng() % 140, size - pos);
            own.Update(bytes.data() + pos, take);
            pos += take;
        }
        EXPECT_EQ(HexLower(own.Final()), HexLower(std::string(reinterpret_cast<char*>(ref), len))) << size;
    }
}
#endif

TEST(Hash, DesEncryptsTheClassicBlock) {
    // FIPS 81's example: "Now is t" under 0123456789ABCDEF.
    const unsigned char key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const unsigned char in[8] = {'N', 'o', 'w', ' ', 'i', 's', ' ', 't'};
    unsigned char out[8];
    ASSERT_TRUE(DesEncryptBlock(key, in, out));
    EXPECT_EQ(HexLower(std::string(reinterpret_cast<char*>(out), 8)), "3fa40e8a984d4815");
    // The parity bits play no part: the same key with every low bit flipped gives the same block.
    unsigned char flipped[8];
    for (int i = 0; i < 8; ++i) flipped[i] = key[i] ^ 1;
    unsigned char again[8];
    ASSERT_TRUE(DesEncryptBlock(flipped, in, again));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(again), 8), std::string(reinterpret_cast<char*>(out), 8));
}

TEST(Hash, SecureRandomBytesDiffer) {
    std::string a(32, '\0'), b(32, '\0');
    ASSERT_TRUE(SecureRandomBytes(a.data(), a.size()));
    ASSERT_TRUE(SecureRandomBytes(b.data(), b.size()));
    EXPECT_NE(a, b);
    EXPECT_NE(a, std::string(32, '\0'));
}

}  // namespace
}  // namespace wf
