/*
 * Checks the MD5 and SHA-1 classes and their file functions against published test vectors and
 * against OpenSSL. Random data comes from generators with fixed seeds, so a failure can be
 * repeated. Each input is hashed once whole and once in random pieces, and both digests must equal
 * the reference. The file tests write into a temporary folder and also check the progress reports
 * and what comes back for files that cannot be opened or read.
 */
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/temp_home.h"
#include "util/encoding.h"
#include "util/md5.h"
#include "util/sha1.h"

namespace wf {
namespace {

// Returns the raw digest, not hexadecimal text. The buffer fits the longest digest OpenSSL has,
// and len cuts it to the actual one: 16 bytes for MD5, 20 for SHA-1.
std::string Reference(const EVP_MD* md, const std::string& bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr), 1);
    return std::string(reinterpret_cast<const char*>(out), len);
}

std::string RandomBytes(std::mt19937& rng, size_t size) {
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(rng() & 0xFF);
    return out;
}

// Feeds bytes in random pieces, empty pieces included, so every buffer split is met somewhere.
template <typename Hash>
void AddInChunks(Hash& hash, const std::string& bytes, std::mt19937& rng) {
    size_t pos = 0;
    while (pos < bytes.size()) {
        // A piece has 0 to 149 bytes, so it can stay within a 64-byte block, complete one or span
        // more than two. The minimum keeps the last piece within the data.
        size_t take = std::min<size_t>(rng() % 150, bytes.size() - pos);
        hash.Add(bytes.data() + pos, take);
        pos += take;
    }
}

// Returns void because the ASSERT macros need that. A failed assertion leaves only this function,
// and the calling test carries on.
void WriteFile(const std::string& path, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// ---- MD5 ----

TEST(Md5, Rfc1321Suite) {
    struct Case {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) EXPECT_EQ(Md5Text(c.input), c.digest) << '"' << c.input << '"';
}

// Random inputs around the block edges and beyond, whole and in random pieces, against OpenSSL.
template <typename Hash>
void ExpectSameAsOpenSsl(const EVP_MD* reference, unsigned seed) {
    std::mt19937 rng(seed);
    // Padding takes at least 9 bytes, one marker and eight for the length. So 55 bytes still fit
    // one block (55 + 9 = 64) while 56 need a second; 119 and 120 are the same edge one block
    // later.
    std::vector<size_t> sizes = {55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129};
    for (int i = 0; i < 60; ++i) sizes.push_back(rng() % 5000);
    for (size_t size : sizes) {
        std::string bytes = RandomBytes(rng, size);
        std::string want = Reference(reference, bytes);
        Hash whole;
        whole.Add(bytes);
        EXPECT_EQ(whole.Finish(), want) << size;
        Hash chunked;
        AddInChunks(chunked, bytes, rng);
        EXPECT_EQ(chunked.Finish(), want) << size;
    }
}

TEST(Md5, MatchesOpenSslWholeAndInChunks) {
    ExpectSameAsOpenSsl<CMD5>(EVP_md5(), 1321);
}

TEST(Md5, FinishIsStableAndBeginRestarts) {
    CMD5 md5;
    md5.Add(std::string_view("abc"));
    std::string first = md5.Finish();
    // Data added after Finish has no effect until Begin starts a new digest.
    md5.Add(std::string_view("more"));
    EXPECT_EQ(md5.Finish(), first);
    md5.Begin();
    md5.Add(std::string_view("a"));
    EXPECT_EQ(HexLower(md5.Finish()), "0cc175b9c0f1b6a831c399e269772661");
}

// ---- SHA-1 ----

TEST(Sha1, Fips180Vectors) {
    struct Case {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
        {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
        {std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
    };
    for (const Case& c : cases) {
        CSHA1 sha;
        sha.Add(c.input);
        EXPECT_EQ(Sha1Text(sha.Finish()), c.digest) << c.input.size();
    }
    // RFC 3174 test 4: 64 bytes fed ten times.
    CSHA1 sha;
    // 640 bytes make exactly ten blocks, so the padding gets a block of its own.
    for (int i = 0; i < 10; ++i)
        sha.Add(std::string_view("0123456701234567012345670123456701234567012345670123456701234567"));
    EXPECT_EQ(Sha1Text(sha.Finish()), "DEA356A2CDDD90C7A7ECEDC5EBB563934F460452");
}

TEST(Sha1, MatchesOpenSslWholeAndInChunks) {
    ExpectSameAsOpenSsl<CSHA1>(EVP_sha1(), 3174);
}

TEST(Sha1, FinishOnceThenSameDigest) {
    CSHA1 sha;
    sha.Add(std::string_view("abc"));
    std::string first = sha.Finish();
    EXPECT_EQ(first.size(), 20u);
    sha.Add(std::string_view("ignored"));
    EXPECT_EQ(sha.Finish(), first);
    // Nothing is added after Reset, so the result must be the digest of empty input, with no trace
    // of "abc".
    sha.Reset();
    EXPECT_EQ(Sha1Text(sha.Finish()), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

// ---- Files ----

class HashFile : public testing::Test {
  protected:
    std::string Path(const std::string& name) const { return m_home.Root() + "/" + name; }

    // GoogleTest builds a new fixture for each test, so each one gets its own TempHome.
    test::TempHome m_home;
};

TEST_F(HashFile, DigestsMatchAcrossBlockBoundaries) {
    std::mt19937 rng(32000);
    // Sizes around both read block lengths.
    for (size_t size : {0, 1, 7999, 8000, 8001, 31999, 32000, 32001, 64000, 100003}) {
        // Path and contents are made anew for each size. The sizes lie just below, on and above
        // 8000 and 32000 bytes, where a read ends exactly with the file or leaves one byte over.
        std::string bytes = RandomBytes(rng, size);
        std::string path = Path("f" + std::to_string(size));
        WriteFile(path, bytes);
        EXPECT_EQ(Md5File(path), HexLower(Reference(EVP_md5(), bytes))) << size;
        EXPECT_EQ(Sha1File(path), HexUpper(Reference(EVP_sha1(), bytes))) << size;
    }
}

TEST_F(HashFile, ProgressRisesToHundredAndSkipsEmptyFiles) {
    std::mt19937 rng(7);
    std::string path = Path("big");
    // 250 blocks of 32000 bytes and 17 more: with more blocks than percent steps, several reads
    // fall on the same percentage, which must be reported only once.
    WriteFile(path, RandomBytes(rng, 32000 * 250 + 17));
    std::vector<int> seen;
    Md5File(path, [&](int percent) { seen.push_back(percent); });
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 100);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_GE(seen[i], 0);
        if (i > 0) {
            EXPECT_GT(seen[i], seen[i - 1]) << "reported only when it changes";
        }
    }
    EXPECT_GT(seen.size(), 50u);

    std::string one = Path("one");
    WriteFile(one, "x");
    seen.clear();
    Md5File(one, [&](int percent) { seen.push_back(percent); });
    // A file read in one go reports once, straight at 100.
    EXPECT_EQ(seen, std::vector<int>{100});

    std::string empty = Path("empty");
    WriteFile(empty, "");
    seen.clear();
    EXPECT_EQ(Md5File(empty, [&](int percent) { seen.push_back(percent); }), Md5Text(""));
    // An empty file has no size to take a percentage of, so the callback is not called, yet the
    // digest is still returned.
    EXPECT_TRUE(seen.empty());
}

TEST_F(HashFile, MissingFileGivesEmptyTextAndReadErrorEndsReading) {
    // Empty text means that the file could not be opened. It differs from the digest of an empty
    // file, which is a full row of digits.
    EXPECT_EQ(Md5File(Path("missing")), "");
    EXPECT_EQ(Sha1File(Path("missing")), "");
    // A folder opens but cannot be read: the digest covers nothing.
    EXPECT_EQ(Md5File(m_home.Root()), Md5Text(""));
    EXPECT_EQ(Sha1File(m_home.Root()), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

}  // namespace
}  // namespace wf
