// Where a download's bytes may go: only into a file of ours with one name, in a folder no other user
// can change or redirect. Another user's file, a hard link, a link or a FIFO at the name is left as it
// is and the download starts in a fresh file beside it.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/file64.h"
#include "engine/file_cache.h"
#include "engine/progress_record.h"
#include "engine/resume_position.h"
#include "list/download_item.h"
#include "platform/paths.h"
#ifndef _WIN32
#include "platform/posix/folder_rights.h"
#endif
#include "platform/trusted_folder.h"
#include "support/files.h"
#include "support/temp_home.h"

namespace wf {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
constexpr uid_t kNobody = 65534;

unsigned ModeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
#endif

class PartialFileRules : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir = m_home.Root() + "/dl";
        fs::create_directories(m_dir);
        m_precious = m_home.Root() + "/precious.txt";
        test::WriteText(m_precious, "precious");
    }
    // In the system's own form, as the item keeps its paths.
    std::string In(const std::string& name) const { return NormalSeparators(m_dir + "/" + name); }

    // What is planted at the partial name before the run.
    enum Plant { kOurs, kHardLink, kOtherUsers, kSymlink, kFifo };
    // False when this system cannot plant it for this user (the case is left out then).
    bool PlantAt(const std::string& path, Plant plant) {
#ifdef _WIN32
        // Windows has no FIFO at a file name; another user's file needs a second account; a link
        // needs a privilege the user may not have.
        std::error_code ec;
        switch (plant) {
            case kOurs:
                test::WriteText(path, "ours");
                return true;
            case kHardLink:
                fs::create_hard_link(m_precious, path, ec);
                EXPECT_FALSE(ec) << ec.message();
                return !ec;
            case kSymlink:
                fs::create_symlink(m_precious, path, ec);
                return !ec;
            case kOtherUsers:
            case kFifo:
                return false;
        }
        return false;
#else
        PlantPosix(path, plant);
        return true;
#endif
    }
#ifndef _WIN32
    void PlantPosix(const std::string& path, Plant plant) {
        switch (plant) {
            case kOurs:
                test::WriteText(path, "ours");
                break;
            case kHardLink:
                ASSERT_EQ(::link(m_precious.c_str(), path.c_str()), 0);
                break;
            case kOtherUsers:
                test::WriteText(path, "theirs");
                ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
                ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
                break;
            case kSymlink:
                ASSERT_EQ(::symlink(m_precious.c_str(), path.c_str()), 0);
                break;
            case kFifo:
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                break;
        }
    }
#endif

    test::TempHome m_home;
    std::string m_dir, m_precious;
};

// The descriptor decides: a file not ours, or one with a second name, is never written or cut.
TEST_F(PartialFileRules, OnlyOurOwnFileWithOneNameIsOpenedForWriting) {
    struct Case {
        const char* what;
        Plant plant;
        bool opens;
        CFileException::Cause cause;
    } cases[] = {
        {"ours", kOurs, true, CFileException::kGeneric},
        {"hard link", kHardLink, false, CFileException::kNotOurFile},
        {"another user's, 0666", kOtherUsers, false, CFileException::kNotOurFile},
        {"symlink", kSymlink, false, CFileException::kAccessDenied},
        {"fifo", kFifo, false, CFileException::kInvalidFile},
    };
    int n = 0;
    for (const Case& c : cases) {
        for (unsigned flags : {kPartialFileFlags, kFreshPartialFileFlags}) {
            SCOPED_TRACE(std::string(c.what) + (flags == kPartialFileFlags ? " resumed" : " fresh"));
            const std::string path = In("f" + std::to_string(n++) + ".bin.Wayfetch");
            if (!PlantAt(path, c.plant)) continue;
            CFileCache cache(path, flags, CFileCache::kNoCache);
            EXPECT_EQ(cache.IsOpen(), c.opens);
            if (!c.opens) {
                try {
                    cache.Write("evil", 4);
                    ADD_FAILURE() << "the write went through";
                } catch (const CFileException& e) {
                    EXPECT_EQ(e.GetCause(), c.cause);
                    EXPECT_FALSE(e.RetryMayHelp());
                }
            }
        }
    }
    // Neither written through a second name nor cut by a fresh start.
    EXPECT_EQ(test::ReadText(m_precious), "precious");
}

TEST_F(PartialFileRules, PreAllocationNeverGrowsAFileThatIsNotOurs) {
    for (Plant plant : {kHardLink, kOtherUsers}) {
        const std::string path = In(plant == kHardLink ? "link.bin.Wayfetch" : "theirs.bin.Wayfetch");
        if (!PlantAt(path, plant)) continue;
        const int64_t before = fs::file_size(path);
        EXPECT_EQ(PreallocatePartialFile(path, 1 << 20), Preallocation::Failed);
        EXPECT_EQ(static_cast<int64_t>(fs::file_size(path)), before);
    }
    EXPECT_EQ(test::ReadText(m_precious), "precious");
}

// At the start of a run an item whose file is not ours moves to a fresh, empty file of ours beside
// it, with the user's mode, and starts from nothing; our own partial file is resumed where it is.
TEST_F(PartialFileRules, AFileThatIsNotOursGetsAFreshPartialBesideIt) {
#ifndef _WIN32
    const mode_t mask = ::umask(022);
#endif
    struct Case {
        const char* what;
        Plant plant;
        bool moves;
    } cases[] = {
        {"ours", kOurs, false},        {"hard link", kHardLink, true}, {"another user's", kOtherUsers, true},
        {"symlink", kSymlink, true},   {"fifo", kFifo, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string stem = "g" + std::to_string(n++);
        const std::string path = In(stem + ".bin.Wayfetch");
        if (!PlantAt(path, c.plant)) continue;
        // A name another item of the list has is skipped too.
        const std::string listed = In(stem + " (1).bin.Wayfetch");
        DownloadItem item;
        item.SetURL("http://127.0.0.1:1/" + stem + ".bin");
        item.SetFile(path);
        item.SetSize(1000);
        item.SetDoneCount(500);
        const std::string fresh = ClaimPartialFile(item, [&](const std::string& p) { return p == listed; });
        if (!c.moves) {
            EXPECT_EQ(fresh, "");
            EXPECT_EQ(item.LocalPath(), path);
            EXPECT_EQ(item.DoneCount(), 500);
            continue;
        }
        EXPECT_EQ(fresh, In(stem + " (2).bin.Wayfetch"));
        EXPECT_EQ(item.LocalPath(), fresh);
        EXPECT_EQ(item.DoneCount(), 0);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(fresh)));
        EXPECT_EQ(fs::hard_link_count(fresh), 1u);
        EXPECT_EQ(fs::file_size(fresh), 0u);
#ifndef _WIN32
        struct stat st;
        ASSERT_EQ(::lstat(fresh.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(ModeOf(fresh), 0644u);
#endif
        EXPECT_EQ(InspectPartialFile(fresh), PartialFileState::Resumable);
        EXPECT_FALSE(fs::exists(listed));
    }
#ifndef _WIN32
    ::umask(mask);
#endif
    EXPECT_EQ(test::ReadText(m_precious), "precious");
}

// ---- the folder ----
// Other users' links and folders are made with chown and mode bits: POSIX's alone.
#ifndef _WIN32

class TrustedFolderRules : public PartialFileRules {};

// Links and folders on the way to the save folder: the user's own (and root's) are followed, another
// user's link or a folder another user may change is refused, with a cause of its own.
TEST_F(TrustedFolderRules, AFolderReachedThroughAnotherUsersLinkOrFolderIsRefused) {
    const std::string root = m_home.Root();
    fs::create_directories(root + "/disk/dl");
    // Our own link to another disk, and the same link made by another user.
    ASSERT_EQ(::symlink((root + "/disk/dl").c_str(), (root + "/own-link").c_str()), 0);
    ASSERT_EQ(::symlink((root + "/disk/dl").c_str(), (root + "/their-link").c_str()), 0);
    ASSERT_EQ(::lchown((root + "/their-link").c_str(), kNobody, kNobody), 0);
    // A relative link of ours inside a folder of ours.
    ASSERT_EQ(::symlink("disk/dl", (root + "/relative-link").c_str()), 0);
    // Folders other users can write: open to all, of another owner, sticky (as /tmp).
    for (const char* d : {"/open", "/theirs", "/sticky", "/sticky/mine"}) fs::create_directories(root + d);
    ASSERT_EQ(::chmod((root + "/open").c_str(), 0777), 0);
    ASSERT_EQ(::chown((root + "/theirs").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod((root + "/sticky").c_str(), 01777), 0);
    // Another user's link inside a sticky folder, to a folder of ours.
    ASSERT_EQ(::symlink((root + "/disk/dl").c_str(), (root + "/sticky/their-link").c_str()), 0);
    ASSERT_EQ(::lchown((root + "/sticky/their-link").c_str(), kNobody, kNobody), 0);
    struct Case {
        std::string folder;
        bool trusted;
    } cases[] = {
        {root + "/disk/dl", true},
        {root + "/own-link", true},
        {root + "/relative-link", true},
        {root + "/own-link/../dl", true},
        {root + "/their-link", false},
        {root + "/open", false},
        {root + "/theirs", false},
        {root + "/sticky", true},
        {root + "/sticky/mine", true},
        {root + "/sticky/their-link", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        int error = 0;
        FileHandle fd = OpenTrustedFolder(c.folder, error);
        EXPECT_EQ(fd != kNoFile, c.trusted) << error;
        if (fd != kNoFile) CloseFile(fd);
        if (!c.trusted) EXPECT_EQ(error, kErrFolderNotTrusted);

        // The partial file is opened the same way: refused with its own cause, nothing made there.
        const std::string path = c.folder + "/file.bin.Wayfetch";
        CFileCache cache(path, kPartialFileFlags, CFileCache::kNoCache);
        EXPECT_EQ(cache.IsOpen(), c.trusted);
        if (!c.trusted) {
            try {
                cache.Seek(0);
                ADD_FAILURE() << "the open went through";
            } catch (const CFileException& e) {
                EXPECT_EQ(e.GetCause(), CFileException::kUntrustedFolder);
                EXPECT_NE(e.Description().find("another user"), std::string::npos) << e.Description();
            }
            std::error_code ec;
            EXPECT_FALSE(fs::exists(path, ec));
        }
        cache.Close();
        std::error_code ec;
        fs::remove(path, ec);
    }
    int error = 0;
    EXPECT_EQ(OpenTrustedFolder(root + "/missing/dl", error), kNoFile);
    EXPECT_EQ(error, ENOENT);
}

// The group's write bit counts as the user's only for the user's own group with nobody else in it.
TEST(TrustedFolder, WhoMayChangeAFolderTable) {
    const uid_t me = ::geteuid();
    const gid_t myGroup = ::getegid();
    struct Case {
        uid_t uid;
        gid_t gid;
        mode_t mode;
        bool others;
    } cases[] = {
        {me, myGroup, 0755, false},         {me, myGroup, 0700, false},  {0, 0, 0755, false},
        {me, myGroup, 0757, true},          {me, myGroup, 01777, false}, {kNobody, kNobody, 0755, true},
        {kNobody, kNobody, 01777, true},    {me, kNobody, 0775, true},   {0, kNobody, 0775, true},
        {me, kNobody, 0755, false},
    };
    for (const Case& c : cases) {
        struct stat st {};
        st.st_uid = c.uid;
        st.st_gid = c.gid;
        st.st_mode = S_IFDIR | c.mode;
        EXPECT_EQ(OthersMayChangeFolder(st), c.others) << c.uid << " " << c.gid << " " << std::oct << c.mode;
    }
}
#endif

}  // namespace
}  // namespace wf
