#include "engine/finish_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "support/temp_home.h"

namespace wf {
namespace {

void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(FinishFileTest, WholeFileChecksumByLength) {
    test::TempHome home;
    const std::string path = home.Root() + "/abc.txt";
    Write(path, "abc");
    // MD5("abc") = 900150983cd24fb0d6963f7d28e17f72, SHA-1("abc") = a9993e364706816aba3e25717850c26c9cd0d89d
    struct Case {
        const char* stored;
        ChecksumKind kind;
        bool match;
    } cases[] = {
        {"900150983cd24fb0d6963f7d28e17f72", ChecksumKind::Md5, true},
        {"900150983CD24FB0D6963F7D28E17F72", ChecksumKind::Md5, true},
        {"  %900150983cd24fb0d6963f7d28e17f72%  ", ChecksumKind::Md5, true},
        {"900150983cd24fb0d6963f7d28e17f73", ChecksumKind::Md5, false},
        {"a9993e364706816aba3e25717850c26c9cd0d89d", ChecksumKind::Sha1, true},
        {"A9993E3647", ChecksumKind::Sha1, true},
        {"a9993e3648", ChecksumKind::Sha1, false},
        {"12345", ChecksumKind::Md5, false},
        // A server's stated digest (Repr-Digest, Digest) may be SHA-256 or SHA-512.
        {"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", ChecksumKind::Sha256, true},
        {"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", ChecksumKind::Sha256, true},
        {"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ae", ChecksumKind::Sha256, false},
        {"ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
         "454d4423643ce80e2a9ac94fa54ca49f",
         ChecksumKind::Sha512, true},
        {"ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
         "454d4423643ce80e2a9ac94fa54ca490",
         ChecksumKind::Sha512, false},
        {"", ChecksumKind::None, true},
        {" % ", ChecksumKind::None, true},
    };
    for (const Case& c : cases) {
        ChecksumResult r = CheckWholeFile(path, c.stored);
        EXPECT_EQ(r.kind, c.kind) << c.stored;
        EXPECT_EQ(r.match, c.match) << c.stored;
    }
    // A file that is gone never matches.
    EXPECT_FALSE(CheckWholeFile(home.Root() + "/gone", "900150983cd24fb0d6963f7d28e17f72").match);
}

TEST(FinishFileTest, FinalNameNeverOverwritesAFile) {
    test::TempHome home;
    const std::string dir = home.Root() + "/dl/";
    std::filesystem::create_directories(dir);
    Write(dir + "a.zip", "older");
    Write(dir + "a (1).zip", "oldest");
    Write(dir + "a.zip.Wayfetch", "new bytes");
    FinalRename r = RenameToFinal(dir + "a.zip.Wayfetch");
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.nameTaken);
    EXPECT_EQ(r.path, dir + "a (2).zip");
    EXPECT_EQ(Read(dir + "a (2).zip"), "new bytes");
    EXPECT_EQ(Read(dir + "a.zip"), "older");
    EXPECT_EQ(Read(dir + "a (1).zip"), "oldest");
    EXPECT_FALSE(std::filesystem::exists(dir + "a.zip.Wayfetch"));

    Write(dir + "b.bin.wayfetch", "b");
    r = RenameToFinal(dir + "b.bin.wayfetch");
    ASSERT_TRUE(r.ok);
    EXPECT_FALSE(r.nameTaken);
    EXPECT_EQ(r.path, dir + "b.bin");

    // A path the user named without the partial suffix stays where it is.
    Write(dir + "chosen.iso", "c");
    r = RenameToFinal(dir + "chosen.iso");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.path, dir + "chosen.iso");
}

TEST(FinishFileTest, FreeNamesKeepTheExtensionAndThePartialSuffix) {
    std::set<std::string> taken = {"/d/x.tar.gz", "/d/x.tar.gz.Wayfetch", "/d/x.tar (1).gz.Wayfetch"};
    auto isTaken = [&](const std::string& p) { return taken.count(p) > 0; };
    EXPECT_EQ(FreePathFor("/d/x.tar.gz", isTaken), "/d/x.tar (1).gz");
    EXPECT_EQ(FreePathFor("/d/x.tar.gz.Wayfetch", isTaken), "/d/x.tar (2).gz.Wayfetch");
    EXPECT_EQ(FreePathFor("/d/free.bin", [](const std::string&) { return false; }), "/d/free.bin");
    EXPECT_EQ(FreePathFor("/d/README", [](const std::string& p) { return p == "/d/README"; }),
              "/d/README (1)");
    EXPECT_EQ(FinalPathOf("/d/a.Wayfetch"), "/d/a");
    EXPECT_EQ(FinalPathOf("/d/.Wayfetch"), "/d/.Wayfetch");
}

TEST(FinishFileTest, TorrentFiles) {
    EXPECT_TRUE(IsTorrentFile("/d/a.TORRENT", ""));
    EXPECT_TRUE(IsTorrentFile("/d/a.bin", "application/x-bittorrent"));
    EXPECT_FALSE(IsTorrentFile("/d/a.bin", "application/octet-stream"));
}

}  // namespace
}  // namespace wf
