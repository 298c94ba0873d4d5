#include "engine/file_digest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "engine/file64.h"
#include "engine/finish_file.h"
#include "support/temp_folder.h"
#include "util/encoding.h"

namespace wf {
namespace {

class GrowingHashTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_path = m_dir.Path() + "/file.bin.Wayfetch";
        std::mt19937 rng(7);
        m_bytes.resize(3 * 1024 * 1024 + 123);
        for (char& c : m_bytes) c = static_cast<char>(rng());
    }
    void RemoveFile() {
        std::error_code ec;
        std::filesystem::remove(m_path, ec);
    }
    std::string Digest(const std::string& bytes, DigestKind kind) {
        CDigest d(kind);
        d.Add(bytes.data(), bytes.size());
        return d.Finish();
    }
    // Writes through the program's file layer, so the growing hashes hear of it.
    void WriteAt(int64_t offset, const std::string& bytes) {
        CFile64 f;
        ASSERT_TRUE(f.Open(m_path, kPartialFileFlags));
        f.Seek(offset, CFile64::kBegin);
        f.Write(bytes.data(), bytes.size());
        f.Close();
    }
    test::TempFolder m_dir{"wf-digest-"};
    std::string m_path, m_bytes;
};

TEST_F(GrowingHashTest, KindsAgreeWithKnownDigests) {
    struct Case {
        DigestKind kind;
        const char* hex;
    } cases[] = {
        {DigestKind::Md5, "900150983CD24FB0D6963F7D28E17F72"},
        {DigestKind::Sha1, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {DigestKind::Sha256, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
    };
    for (const Case& c : cases) EXPECT_EQ(HexUpper(Digest("abc", c.kind)), c.hex);
}

// The check after the last byte reads only what the worker had not hashed yet.
TEST_F(GrowingHashTest, FinishReadsOnlyTheRest) {
    const int64_t half = 2 * 1024 * 1024;
    WriteAt(0, m_bytes.substr(0, half));
    CGrowingHash h(m_path, 0, -1, DigestKind::Sha1);
    h.Allow(half);
    for (int i = 0; i < 500 && h.Hashed() < half; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(h.Hashed(), half);
    WriteAt(half, m_bytes.substr(half));
    const GrowingHashResult r = h.Finish(-1);
    EXPECT_TRUE(r.opened);
    EXPECT_EQ(r.digest, Digest(m_bytes, DigestKind::Sha1));
    // Each byte read once: the prefix while growing, the rest at the end.
    EXPECT_EQ(h.BytesReadInAll(), static_cast<int64_t>(m_bytes.size()));
}

// Bytes written again after they were hashed (a refetched piece, a restart from the start) are
// hashed as the file now holds them; a resumed file's earlier bytes are read from the disk.
TEST_F(GrowingHashTest, RewrittenBytesAreHashedAsTheyNowAre) {
    struct Case {
        const char* name;
        int64_t rewriteAt;
    } cases[] = {{"start", 0}, {"middle", 1000000}, {"piece end", 2 * 1024 * 1024 - 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bad = m_bytes;
        for (size_t i = static_cast<size_t>(c.rewriteAt); i < bad.size() && i < static_cast<size_t>(c.rewriteAt) + 5000; ++i)
            bad[i] = static_cast<char>(~bad[i]);
        RemoveFile();
        WriteAt(0, bad);
        const int64_t end = 2 * 1024 * 1024;
        CGrowingHash h(m_path, 0, end, DigestKind::Sha1);
        h.Allow(end);
        for (int i = 0; i < 500 && h.Hashed() < end; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The refetch writes the good bytes over the bad ones.
        WriteAt(c.rewriteAt, m_bytes.substr(static_cast<size_t>(c.rewriteAt), 5000));
        const GrowingHashResult r = h.Finish(end);
        EXPECT_TRUE(r.complete);
        EXPECT_EQ(r.digest, Digest(m_bytes.substr(0, end), DigestKind::Sha1));
    }
}

// A file cut shorter than what was hashed, and a file that is not there, are judged as they are.
TEST_F(GrowingHashTest, CutAndMissingFiles) {
    WriteAt(0, m_bytes);
    {
        CGrowingHash h(m_path, 0, -1, DigestKind::Md5);
        h.Allow(static_cast<int64_t>(m_bytes.size()));
        for (int i = 0; i < 500 && h.Hashed() < static_cast<int64_t>(m_bytes.size()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        CFile64 f;
        ASSERT_TRUE(f.Open(m_path, kPartialFileFlags));
        f.SetLength(1000);
        f.Close();
        EXPECT_EQ(h.Finish(-1).digest, Digest(m_bytes.substr(0, 1000), DigestKind::Md5));
    }
    RemoveFile();
    CGrowingHash gone(m_path, 0, -1, DigestKind::Md5);
    EXPECT_FALSE(gone.Finish(-1).opened);
}

TEST_F(GrowingHashTest, WholeFileCheckMatchesAndMisses) {
    WriteAt(0, m_bytes);
    const std::string md5 = HexUpper(Digest(m_bytes, DigestKind::Md5));
    CWholeFileCheck good(m_path, md5);
    good.Allow(1024 * 1024);
    EXPECT_TRUE(good.Finish().match);
    CWholeFileCheck bad(m_path, HexUpper(Digest("other", DigestKind::Md5)));
    EXPECT_FALSE(bad.Finish().match);
    CWholeFileCheck none(m_path, "");
    EXPECT_TRUE(none.Empty());
}

}  // namespace
}  // namespace wf
