#include "engine/file_cache.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/file64.h"
#include "platform/profile.h"
#include "support/files.h"
#include "support/temp_home.h"

namespace wf {
namespace {

int64_t DiskSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

class FileCacheTest : public ::testing::Test {
  protected:
    std::string Path(const std::string& name) const { return m_home.Root() + "/" + name; }
    test::TempHome m_home;
};

// Random writes, seeks and reads through the cache must give exactly what the same operations give on
// a plain byte array, before the data reaches the disk (reads see the buffer) and after closing.
class WriteBehindModelTest : public FileCacheTest, public ::testing::WithParamInterface<int> {};

TEST_P(WriteBehindModelTest, MatchesPlainFile) {
    const int cacheKB = GetParam();
    const std::string path = Path("model.bin");
    std::string model;
    int64_t pos = 0;
    std::mt19937 rng(1234 + cacheKB);
    std::vector<char> block(40000);
    {
        CFileCache cache(path, kPartialFileFlags, cacheKB);
        ASSERT_TRUE(cache.IsOpen());
        for (int step = 0; step < 600; ++step) {
            int op = rng() % 10;
            if (op < 6) {
                // Mostly transfer-sized blocks, some tiny, some larger than a small buffer.
                size_t n = (rng() % 4 == 0) ? rng() % 16 : rng() % block.size();
                for (size_t i = 0; i < n; ++i) block[i] = static_cast<char>(rng());
                cache.Write(block.data(), n);
                if (model.size() < static_cast<size_t>(pos) + n) model.resize(pos + n, '\0');
                model.replace(pos, n, block.data(), n);
                pos += n;
            } else if (op < 8) {
                // Near the logical end most of the time, so the free seek is exercised too.
                int64_t target = (rng() % 2)
                                     ? static_cast<int64_t>(model.size()) - static_cast<int64_t>(rng() % 3)
                                     : static_cast<int64_t>(rng() % (model.size() + 1));
                if (target < 0) target = 0;
                if (target > static_cast<int64_t>(model.size())) target = model.size();
                ASSERT_EQ(cache.Seek(target), target);
                pos = target;
            } else if (op == 8) {
                size_t n = rng() % 5000;
                std::string got(n, '\0');
                size_t r = cache.Read(got.data(), n);
                size_t expect = std::min<size_t>(n, model.size() - pos);
                ASSERT_EQ(r, expect) << "step " << step;
                ASSERT_EQ(got.substr(0, r), model.substr(pos, r)) << "step " << step;
                pos += r;
            } else {
                ASSERT_EQ(cache.GetLength(), static_cast<int64_t>(model.size()));
            }
            ASSERT_EQ(cache.GetPosition(), pos) << "step " << step;
        }
        cache.Close();
    }
    EXPECT_TRUE(test::ReadText(path) == model) << "file differs from the model";
}

INSTANTIATE_TEST_SUITE_P(CacheSizes, WriteBehindModelTest,
                         ::testing::Values(CFileCache::kNoCache, 1, 16, 100));

TEST_F(FileCacheTest, SeekToLogicalEndKeepsBufferElsewhereWritesOut) {
    const std::string path = Path("seek.bin");
    CFileCache cache(path, kPartialFileFlags, 100);
    std::string data(5000, 'x');
    cache.Write(data.data(), data.size());
    EXPECT_EQ(cache.Fill(), 5000u);
    EXPECT_EQ(cache.Seek(5000), 5000);
    EXPECT_EQ(cache.Fill(), 5000u);
    EXPECT_EQ(DiskSize(path), 0);
    EXPECT_EQ(cache.Seek(5001), 5001);
    EXPECT_EQ(cache.Fill(), 0u);
    EXPECT_EQ(DiskSize(path), 5000);
}

TEST_F(FileCacheTest, FileGrowsInStepsOfTheBuffer) {
    struct Case {
        int fileCache;
        int fileCacheKB;  // -1: not set
        int cacheKB;      // the constructor's argument
        size_t capacity;
    };
    const Case cases[] = {
        {0, 100, CFileCache::kCacheFromSettings, 0},
        {1, 100, CFileCache::kCacheFromSettings, 102400},
        {1, -1, CFileCache::kCacheFromSettings, 102400},
        {1, 0, CFileCache::kCacheFromSettings, 0},
        {1, 8, 0, 8192},
        {1, 100, CFileCache::kNoCache, 0},
        {0, 100, 20, 20480},
    };
    int n = 0;
    for (const Case& c : cases) {
        CProfile::User().WriteInt("SharedConfig", "FileCache", c.fileCache);
        if (c.fileCacheKB >= 0)
            CProfile::User().WriteInt("SharedConfig", "FileCacheKB", c.fileCacheKB);
        else
            CProfile::User().DeleteValue("SharedConfig", "FileCacheKB");
        const std::string path = Path("grow" + std::to_string(n++));
        CFileCache cache(path, kPartialFileFlags, c.cacheKB);
        SCOPED_TRACE(n);
        EXPECT_EQ(cache.Capacity(), c.capacity);
        EXPECT_EQ(cache.HasCache(), c.capacity > 0);
        std::string block(32000, 'b');
        int64_t total = 0, onDisk = 0;
        for (int i = 0; i < 12; ++i) {
            cache.Write(block.data(), block.size());
            total += block.size();
            int64_t now = DiskSize(path);
            if (c.capacity == 0) {
                EXPECT_EQ(now, total);  // straight to the file
            } else {
                // A block larger than the whole buffer goes straight to the file.
                EXPECT_LE(now - onDisk, static_cast<int64_t>(std::max(c.capacity, block.size())));
                EXPECT_LE(total - now, static_cast<int64_t>(c.capacity));
            }
            onDisk = now;
        }
        cache.Flush();
        EXPECT_EQ(DiskSize(path), total);
    }
}

TEST_F(FileCacheTest, CloseAndDestructorWriteOut) {
    const std::string a = Path("a.bin"), b = Path("b.bin");
    {
        CFileCache cache(a, kPartialFileFlags, 100);
        cache.Write("hello", 5);
        EXPECT_EQ(DiskSize(a), 0);
        cache.Close();
        EXPECT_EQ(test::ReadText(a), "hello");
        cache.Close();  // the second close does nothing
        EXPECT_FALSE(cache.IsCacheOpen());
        EXPECT_EQ(cache.GetLength(), 0);
        EXPECT_EQ(cache.Seek(3), 0);
        char c;
        EXPECT_EQ(cache.Read(&c, 1), 0u);
        // Writing after the close would lose the bytes without a word: it is an error.
        try {
            cache.Write("x", 1);
            ADD_FAILURE() << "write on a closed cache was accepted";
        } catch (const CFileException& e) {
            EXPECT_EQ(e.GetCause(), CFileException::kClosed);
            EXPECT_TRUE(e.RetryMayHelp());
        }
    }
    {
        CFileCache cache(b, kPartialFileFlags, 100);
        cache.Write("world", 5);
    }
    EXPECT_EQ(test::ReadText(b), "world");
}

TEST_F(FileCacheTest, FreshModeCutsAnOlderLongerFile) {
    const std::string path = Path("old.bin");
    test::WriteText(path, std::string(10000, 'o'));
    {
        CFileCache keep(path, kPartialFileFlags, 100);
        keep.Write("new", 3);
    }
    EXPECT_EQ(DiskSize(path), 10000) << "resuming must keep the file";
    {
        CFileCache fresh(path, kFreshPartialFileFlags, 100);
        fresh.Write("new", 3);
    }
    EXPECT_EQ(test::ReadText(path), "new");
}

// A name planted by someone else must never redirect or block our writes.
TEST_F(FileCacheTest, PartialFileRefusesLinksAndSpecialFiles) {
    const std::string target = Path("target.txt");
    test::WriteText(target, "precious");
    struct Case {
        const char* name;
        bool fifo;
        CFileException::Cause cause;
    };
    for (const Case& c : {Case{"link.bin", false, CFileException::kAccessDenied},
                          Case{"fifo.bin", true, CFileException::kInvalidFile}}) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(c.name);
        if (c.fifo)
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        else
            ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
        for (unsigned flags : {kPartialFileFlags, kFreshPartialFileFlags}) {
            CFileCache cache(path, flags, 100);
            EXPECT_FALSE(cache.IsOpen());
            try {
                cache.Write("evil", 4);
                ADD_FAILURE() << "write went through";
            } catch (const CFileException& e) {
                EXPECT_EQ(e.GetCause(), c.cause);
                EXPECT_FALSE(e.RetryMayHelp());
                EXPECT_EQ(e.Path(), path);
            }
        }
    }
    EXPECT_EQ(test::ReadText(target), "precious");
}

TEST_F(FileCacheTest, RefusedOpenRaisesAtTheNextPositioning) {
    const std::string path = Path("gone/folder/file.bin");
    const size_t before = CFileCache::OpenCount();
    CFileCache cache(path, kPartialFileFlags, CFileCache::kCacheFromSettings);
    EXPECT_FALSE(cache.IsOpen());
    EXPECT_TRUE(cache.IsCacheOpen());
    EXPECT_EQ(CFileCache::OpenCount(), before + 1);
    try {
        cache.Seek(100);
        ADD_FAILURE() << "seek on a file that was never opened succeeded";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.GetCause(), CFileException::kFileNotFound);
        EXPECT_EQ(e.OsError(), ENOENT);
        EXPECT_TRUE(e.RetryMayHelp());
        std::string text = FileOpenErrorText(path, e);
        EXPECT_EQ(text.rfind("Could not open file:\n" + path + "\n\nPossible reasons include:", 0), 0u)
            << text;
        EXPECT_NE(text.find("\n\n" + e.Description()), std::string::npos);
        EXPECT_EQ(text.find("%s"), std::string::npos);
    }
}

TEST_F(FileCacheTest, LargeOffsetsAreSixtyFourBit) {
    const std::string path = Path("big.bin");
    const int64_t at = (int64_t{5} << 30) + 7;  // beyond 4 GiB; the file stays sparse
    CFileCache cache(path, kPartialFileFlags, 100);
    EXPECT_EQ(cache.Seek(at), at);
    cache.Write("z", 1);
    EXPECT_EQ(cache.GetPosition(), at + 1);
    EXPECT_EQ(cache.GetLength(), at + 1);
    EXPECT_EQ(cache.Seek(-1, CFile64::kCurrent), at);
    char c = 0;
    EXPECT_EQ(cache.Read(&c, 1), 1u);
    EXPECT_EQ(c, 'z');
    EXPECT_THROW(cache.Seek(-1, CFile64::kBegin), CFileException);
}

TEST_F(FileCacheTest, CloseAllForClosesEveryCacheOfTheFile) {
    const std::string folder = Path("dl");
    std::filesystem::create_directories(folder);
    std::filesystem::create_directory_symlink(folder, Path("via-link"));
    const std::string path = folder + "/file.bin";
    const std::string other = folder + "/other.bin";
    const size_t before = CFileCache::OpenCount();

    // Two segment jobs on one file, one of them under another spelling of the name, each holding bytes.
    auto first = std::make_unique<CFileCache>(path, kPartialFileFlags, 100);
    auto second = std::make_unique<CFileCache>(Path("via-link") + "/./file.bin", kPartialFileFlags, 100);
    auto unrelated = std::make_unique<CFileCache>(other, kPartialFileFlags, 100);
    first->Write("AAAA", 4);
    second->Seek(4);
    second->Write("BBBB", 4);
    unrelated->Write("CCCC", 4);
    EXPECT_EQ(first->RegistryName(), second->RegistryName());
    EXPECT_EQ(CFileCache::OpenCount(), before + 3);

    EXPECT_EQ(CFileCache::CloseAllFor(folder + "/../dl/file.bin"), 2);
    EXPECT_FALSE(first->IsCacheOpen());
    EXPECT_FALSE(second->IsCacheOpen());
    EXPECT_TRUE(unrelated->IsCacheOpen());
    EXPECT_EQ(test::ReadText(path), "AAAABBBB");
    EXPECT_EQ(DiskSize(other), 0);
    EXPECT_EQ(CFileCache::OpenCount(), before + 1);
    EXPECT_EQ(CFileCache::CloseAllFor(path), 0);

    // A hard link is the same file under a name the registry never saw.
    ASSERT_EQ(::link(other.c_str(), Path("hard.bin").c_str()), 0);
    EXPECT_EQ(CFileCache::CloseAllFor(Path("hard.bin")), 1);
    EXPECT_EQ(test::ReadText(other), "CCCC");
    first.reset();
    second.reset();
    unrelated.reset();
    EXPECT_EQ(CFileCache::OpenCount(), before);
}

// Runs body in a child process whose files may not grow beyond limit bytes (the kernel then refuses
// writes with EFBIG, as a full disk would with ENOSPC); the child's exit status is the result.
int RunWithFileSizeLimit(rlim_t limit, const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit, so the body may lift it again.
        struct rlimit rl;
        if (::getrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(90);
        rl.rlim_cur = limit;
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(90);
        int rc = 91;
        try {
            rc = body();
        } catch (...) {
        }
        ::_exit(rc);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST_F(FileCacheTest, FullDiskIsAnErrorAndNothingIsDroppedQuietly) {
    const std::string path = Path("full.bin");
    int rc = RunWithFileSizeLimit(10000, [&]() -> int {
        int reports = 0;
        {
            CFileCache cache(path, kPartialFileFlags, 8);  // 8192-byte buffer
            cache.SetFailureReporter([&](const CFileException&) { ++reports; });
            std::string block(4000, 'd');
            cache.Write(block.data(), block.size());
            cache.Write(block.data(), block.size());  // 8000 bytes buffered
            bool raised = false;
            try {
                cache.Write(block.data(), block.size());  // writing out those 8000 fits the limit
                std::string more(5000, 'm');
                cache.Write(more.data(), more.size());  // writing out the next 4000 does not
            } catch (const CFileException& e) {
                raised = e.GetCause() == CFileException::kDiskFull && e.RetryMayHelp();
            }
            if (!raised) return 1;
            if (cache.Fill() == 0) return 2;  // the unwritten bytes must still be held
            try {
                cache.Close();
                return 3;
            } catch (const CFileException&) {
            }
            if (!cache.IsCacheOpen()) return 4;  // a failed close keeps the cache and its bytes
        }
        if (reports != 1) return 5;  // the destructor told someone instead of throwing
        // Without a buffer the short write is reported at once.
        CFileCache direct(path + ".2", kPartialFileFlags, CFileCache::kNoCache);
        std::string big(20000, 'e');
        try {
            direct.Write(big.data(), big.size());
            return 6;
        } catch (const CFileException& e) {
            if (e.GetCause() != CFileException::kDiskFull) return 7;
        }
        return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(DiskSize(path), 10000);
}

TEST_F(FileCacheTest, FailedWriteOutCanBeRetried) {
    const std::string path = Path("retry.bin");
    // The child fills the buffer, fails to write it out under the limit, then writes it out once the
    // limit is raised: the same bytes land at the same place.
    int rc = RunWithFileSizeLimit(3000, [&]() -> int {
        CFileCache cache(path, kPartialFileFlags, 8);
        std::string data;
        for (int i = 0; i < 6000; ++i) data += static_cast<char>('a' + i % 26);
        cache.Write(data.data(), data.size());
        try {
            cache.Flush();
            return 1;
        } catch (const CFileException&) {
        }
        struct rlimit rl;
        if (::getrlimit(RLIMIT_FSIZE, &rl) != 0) return 2;
        rl.rlim_cur = rl.rlim_max;
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) return 2;
        cache.Flush();
        cache.Close();
        return test::ReadText(path) == data ? 0 : 3;
    });
    EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace wf
