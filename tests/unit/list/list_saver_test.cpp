#include "list/list_saver.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "list/list_locks.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/message_box.h"
#include "platform/safe_lock.h"
#include "support/temp_home.h"

namespace wf {
namespace {

const std::string kPad = std::string(230, ' ') + "\r\n";

// A list of plain texts per slot. SectionBody of one slot can be held shut, to catch a save in the act.
class FakeList : public IListSource {
  public:
    explicit FakeList(std::string path) : m_path(std::move(path)) {}

    int SlotCountToSave() const override { return m_slotCount; }
    std::string SectionBody(int slot) override {
        {
            std::unique_lock<std::mutex> l(m_mutex);
            if (slot == m_gateSlot) {
                m_atGate = true;
                m_cv.notify_all();
                m_cv.wait(l, [&] { return !m_gateShut; });
            }
        }
        std::lock_guard<std::mutex> g(m_mutex);
        auto it = m_bodies.find(slot);
        return it == m_bodies.end() ? "" : it->second;
    }
    void MarkSlotWritten(int slot) override {
        std::lock_guard<std::mutex> g(m_mutex);
        m_written.insert(slot);
    }
    bool IsListDirty() override { return m_dirty; }
    void SetListDirty(bool dirty) override { m_dirty = dirty; }
    const std::string& ListPath() const override { return m_path; }

    void Set(int slot, const std::string& body) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_bodies[slot] = body;
        m_dirty = true;
    }
    std::set<int> Written() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_written;
    }
    void ClearWritten() {
        std::lock_guard<std::mutex> g(m_mutex);
        m_written.clear();
    }
    void ShutGate(int slot) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_gateSlot = slot;
        m_gateShut = true;
        m_atGate = false;
    }
    void WaitAtGate() {
        std::unique_lock<std::mutex> l(m_mutex);
        m_cv.wait(l, [&] { return m_atGate; });
    }
    void OpenGate() {
        std::lock_guard<std::mutex> g(m_mutex);
        m_gateShut = false;
        m_gateSlot = -1;
        m_cv.notify_all();
    }

    int m_slotCount = 100;

  private:
    std::string m_path;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<int, std::string> m_bodies;
    std::set<int> m_written;
    std::atomic<bool> m_dirty{false};
    int m_gateSlot = -1;
    bool m_gateShut = false;
    bool m_atGate = false;
};

std::string Body(const std::string& name, const std::string& extra = "") {
    return "TIME=\r\nURL=http://127.0.0.1/" + name + "\r\nURLsav=http://127.0.0.1/" + name + "\r\nFile=/d/" +
           name + ".Wayfetch\r\n" + extra + "Upload=0\r\n\r\n";
}

std::string ReadFile(const std::string& path) {
    std::string text;
    ReadWholeFile(path, text);
    return text;
}

class ListSaverTest : public testing::Test {
  protected:
    void SetUp() override {
        m_clock.m_tick = 1'000'000;
        SetClock(&m_clock);
        SetMessageBoxHandler([this](const MessageBoxRequest& r) {
            std::lock_guard<std::mutex> g(m_boxMutex);
            m_boxes.push_back(r);
            return IDOK;
        });
        m_folder = m_home.Root() + "/state";
        ASSERT_TRUE(MakeFolders(m_folder));
        m_path = m_folder + "/Prog.data";
    }
    void TearDown() override {
        SetMessageBoxHandler(nullptr);
        SetClock(nullptr);
    }
    // Runs f on another thread while this one waits: the locks may not be taken twice by one thread.
    template <class F>
    auto OnOtherThread(F f) {
        decltype(f()) result{};
        std::thread([&] { result = f(); }).join();
        return result;
    }

    test::TempHome m_home;
    ManualClock m_clock;
    std::string m_folder;
    std::string m_path;
    std::mutex m_boxMutex;
    std::vector<MessageBoxRequest> m_boxes;
};

TEST_F(ListSaverTest, FullSaveWritesTheSectionsInSlotOrderWithPadding) {
    FakeList list(m_path);
    list.m_slotCount = 101;  // even if asked, slot 100 never reaches the file
    list.Set(3, Body("b.bin", "Size=1000\r\n"));
    list.Set(0, Body("a.bin"));
    list.Set(100, Body("never.bin"));
    CListSaver saver(list);
    ASSERT_TRUE(saver.SaveList());

    const std::string first =
        "[0000]\r\nTIME=\r\nURL=http://127.0.0.1/a.bin\r\nURLsav=http://127.0.0.1/a.bin\r\n"
        "File=/d/a.bin.Wayfetch\r\nUpload=0\r\n\r\n";
    const std::string second =
        "[0003]\r\nTIME=\r\nURL=http://127.0.0.1/b.bin\r\nURLsav=http://127.0.0.1/b.bin\r\n"
        "File=/d/b.bin.Wayfetch\r\nSize=1000\r\nUpload=0\r\n\r\n";
    EXPECT_EQ(ReadFile(m_path), first + kPad + second + kPad + "[ListEnd]\r\nSections=2\r\n");

    EXPECT_EQ(saver.SectionOffset(0), 0);
    EXPECT_EQ(saver.ReservedLength(0), static_cast<int64_t>(first.size() - 8 + 230));
    EXPECT_EQ(saver.SectionOffset(3), static_cast<int64_t>(first.size() + kPad.size()));
    EXPECT_EQ(saver.ReservedLength(3), static_cast<int64_t>(second.size() - 8 + 230));
    EXPECT_EQ(saver.SectionOffset(1), -1);
    EXPECT_EQ(saver.ReservedLength(1), -1);
    EXPECT_EQ(list.Written(), (std::set<int>{0, 3}));
    EXPECT_FALSE(list.IsListDirty());

    struct stat st;
    ASSERT_EQ(stat(m_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(FileExists(ListBackupPath(m_path, "000")));
}

// The working copy of an XML block is the block's settings, not a list: a save with no file
// sections leaves it; one with files writes the list as ever.
TEST_F(ListSaverTest, AListWithoutFilesLeavesAnXmlBlocksCopy) {
    const std::string block = std::string("<") + "?xml version=\"1.0\" ?>\r\n<Tote>\r\n<Name>X</Name>\r\n</Tote>\r\n";
    ASSERT_TRUE(WriteFileAtomic(m_path, block));
    FakeList list(m_path);
    list.SetListDirty(true);
    CListSaver saver(list);
    ASSERT_TRUE(saver.SaveList());
    EXPECT_EQ(ReadFile(m_path), block);
    EXPECT_FALSE(list.IsListDirty());
    list.Set(0, Body("a.bin"));
    ASSERT_TRUE(saver.SaveList());
    EXPECT_EQ(ReadFile(m_path).rfind("[0000]\r\n", 0), 0u);
}

TEST(ListBackupPath, ReplacesTheLastThreeCharacters) {
    EXPECT_EQ(ListBackupPath("/s/ProgName.data", "000"), "/s/ProgName.d000");
    EXPECT_EQ(ListBackupPath("/s/ProgName.data", "001"), "/s/ProgName.d001");
}

// What is done to the saved file (or the item) between the full save and the in-place patch.
enum class Change { Grow229, Grow230, Shrink, Removed, HeaderDamaged, FileReplaced, FileTruncated };

struct InPlaceCase {
    const char* name;
    Change change;
    bool patched;
};

class InPlaceTest : public ListSaverTest, public testing::WithParamInterface<InPlaceCase> {};

TEST_P(InPlaceTest, PatchesOnlyWhenTheSectionFitsAndTheFileIsOurs) {
    const InPlaceCase& c = GetParam();
    FakeList list(m_path);
    const std::string body0 = Body("a.bin");
    list.Set(0, body0);
    list.Set(1, Body("b.bin"));
    CListSaver saver(list);
    ASSERT_TRUE(saver.SaveList());
    const std::string saved = ReadFile(m_path);
    const int64_t reserved = saver.ReservedLength(0);
    list.ClearWritten();

    std::string newBody = body0;
    switch (c.change) {
        case Change::Grow229:
            newBody.insert(0, std::string(229, 'x'));
            break;
        case Change::Grow230:
            newBody.insert(0, std::string(230, 'x'));
            break;
        case Change::Shrink:
            newBody = "TIME=\r\n\r\n";
            break;
        case Change::Removed:
            newBody = "";
            break;
        case Change::HeaderDamaged: {
            std::fstream f(m_path, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(4);
            f.write("9", 1);
            break;
        }
        case Change::FileReplaced:
            ASSERT_TRUE(WriteFileAtomic(m_path, saved));
            break;
        case Change::FileTruncated:
            ASSERT_EQ(truncate(m_path.c_str(), static_cast<off_t>(saved.size() / 4)), 0);
            break;
    }
    list.Set(0, newBody);
    const std::string before = ReadFile(m_path);

    EXPECT_EQ(saver.SaveItemInPlace(0), c.patched);
    const std::string after = ReadFile(m_path);
    if (!c.patched) {
        EXPECT_EQ(after, before);
        EXPECT_TRUE(list.Written().empty());
        return;
    }
    // Same size, the section after untouched, and the padding line still ends where it did.
    std::string expected = "[0000]\r\n" + newBody +
                           std::string(static_cast<size_t>(reserved) - newBody.size(), ' ') +
                           saved.substr(8 + static_cast<size_t>(reserved));
    EXPECT_EQ(after, expected);
    EXPECT_EQ(after.size(), saved.size());
    EXPECT_EQ(list.Written(), (std::set<int>{0}));
    // A second patch of the same section still finds its place.
    list.Set(0, body0);
    EXPECT_TRUE(saver.SaveItemInPlace(0));
    EXPECT_EQ(ReadFile(m_path), saved);
}

INSTANTIATE_TEST_SUITE_P(Cases, InPlaceTest,
                         testing::Values(InPlaceCase{"Grow229", Change::Grow229, true},
                                         InPlaceCase{"Grow230", Change::Grow230, false},
                                         InPlaceCase{"Shrink", Change::Shrink, true},
                                         InPlaceCase{"Removed", Change::Removed, true},
                                         InPlaceCase{"HeaderDamaged", Change::HeaderDamaged, false},
                                         InPlaceCase{"FileReplaced", Change::FileReplaced, false},
                                         InPlaceCase{"FileTruncated", Change::FileTruncated, false}),
                         [](const testing::TestParamInfo<InPlaceCase>& i) { return i.param.name; });

TEST_F(ListSaverTest, InPlaceNeedsAFullSaveFirstAndForgetsAfterAReload) {
    FakeList list(m_path);
    list.Set(0, Body("a.bin"));
    CListSaver saver(list);
    EXPECT_FALSE(saver.SaveItemInPlace(0));  // positions unknown
    EXPECT_FALSE(FileExists(m_path));
    ASSERT_TRUE(saver.SaveList());
    EXPECT_FALSE(saver.SaveItemInPlace(1));  // slot not in the file
    EXPECT_FALSE(saver.SaveItemInPlace(100));
    EXPECT_TRUE(saver.SaveItemInPlace(0));
    saver.ForgetSections();
    EXPECT_FALSE(saver.SaveItemInPlace(0));
}

TEST_F(ListSaverTest, TwoChangesWithinFifteenSecondsStartOneFlusher) {
    FakeList list(m_path);
    list.Set(0, Body("a.bin"));
    CListSaver saver(list);
    saver.RequestListSave(0);  // never saved: due at once
    saver.WaitForFlusher();
    EXPECT_EQ(saver.FlushersStarted(), 1);
    EXPECT_EQ(ReadFile(m_path), "[0000]\r\n" + Body("a.bin") + kPad + ListEndText(1));

    // A new item has no place in the file yet, so only a full save can write it.
    m_clock.Advance(5000);
    list.Set(1, Body("b.bin"));
    saver.RequestListSave(1);
    m_clock.Advance(5000);
    list.Set(2, Body("c.bin"));
    saver.RequestListSave(2);
    saver.WaitForFlusher();
    EXPECT_EQ(saver.FlushersStarted(), 1);
    EXPECT_EQ(saver.SaveIfDue(), 0);
    EXPECT_TRUE(list.IsListDirty());

    m_clock.Advance(5001);  // over 15 s since the last save
    EXPECT_EQ(saver.SaveIfDue(), 1);
    saver.WaitForFlusher();
    EXPECT_EQ(saver.FlushersStarted(), 2);
    EXPECT_EQ(ReadFile(m_path), "[0000]\r\n" + Body("a.bin") + kPad + "[0001]\r\n" + Body("b.bin") + kPad +
                                    "[0002]\r\n" + Body("c.bin") + kPad + ListEndText(3));
    EXPECT_FALSE(list.IsListDirty());
}

TEST_F(ListSaverTest, RequestPatchesInPlaceWithoutAFlusher) {
    FakeList list(m_path);
    list.Set(0, Body("a.bin"));
    CListSaver saver(list);
    ASSERT_TRUE(saver.SaveList());
    m_clock.Advance(60000);
    list.Set(0, Body("a.bin", "Start=5000\r\n"));
    saver.RequestListSave(0);
    saver.WaitForFlusher();
    EXPECT_EQ(saver.FlushersStarted(), 0);
    EXPECT_NE(ReadFile(m_path).find("Start=5000\r\n"), std::string::npos);
}

// The once-a-second record of a download: patched in place when it fits; when it does not, a full
// save follows at once (at most one a second) rather than 15 s later.
TEST_F(ListSaverTest, ARecordThatDoesNotFitSavesTheListAtOnce) {
    FakeList list(m_path);
    list.Set(0, Body("a.bin"));
    CListSaver saver(list);
    ASSERT_TRUE(saver.SaveList());
    list.Set(0, Body("a.bin", "Start=5000\r\n"));
    EXPECT_TRUE(saver.RecordProgress(0));
    EXPECT_EQ(saver.FlushersStarted(), 0);

    const std::string grown = "Desc=" + std::string(300, 'd') + "\r\n";
    list.Set(0, Body("a.bin", grown));
    m_clock.Advance(500);
    saver.RequestListSave(0);               // the ordinary request waits for the 15 s
    EXPECT_FALSE(saver.RecordProgress(0));  // and so does a record less than a second after a save
    saver.WaitForFlusher();
    EXPECT_EQ(saver.FlushersStarted(), 0);
    m_clock.Advance(500);
    EXPECT_FALSE(saver.RecordProgress(0));
    saver.WaitForFlusher();
    EXPECT_EQ(saver.FlushersStarted(), 1);
    EXPECT_NE(ReadFile(m_path).find(grown), std::string::npos);
    EXPECT_FALSE(list.IsListDirty());
}

TEST_F(ListSaverTest, SaveIfDueAnswers) {
    FakeList list(m_path);
    list.Set(0, Body("a.bin"));
    CListSaver saver(list);
    ASSERT_TRUE(saver.SaveList());

    // Not dirty: nothing to do, and no flusher even when a save would be due.
    m_clock.Advance(20000);
    EXPECT_EQ(saver.SaveIfDue(), 1);
    EXPECT_EQ(saver.FlushersStarted(), 0);

    // Dirty and saved recently: 0.
    ASSERT_TRUE(saver.SaveList());
    list.Set(0, Body("a.bin", "Pct=10%\r\n"));
    m_clock.Advance(15000);
    EXPECT_EQ(saver.SaveIfDue(), 0);

    // Dirty and due, but someone else holds the flush lock: 1, nothing started.
    m_clock.Advance(1);
    std::mutex m;
    std::condition_variable cv;
    bool held = false, release = false;
    std::thread holder([&] {
        CSafeSingleLock lock(kFlushLockName, 1000);
        std::unique_lock<std::mutex> l(m);
        held = lock.Locked();
        cv.notify_all();
        cv.wait(l, [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return held; });
    }
    EXPECT_EQ(saver.SaveIfDue(), 1);
    EXPECT_EQ(saver.FlushersStarted(), 0);
    {
        std::lock_guard<std::mutex> l(m);
        release = true;
    }
    cv.notify_all();
    holder.join();

    // Dirty and due: 1 with the flusher started.
    EXPECT_EQ(saver.SaveIfDue(), 1);
    saver.WaitForFlusher();
    EXPECT_EQ(saver.FlushersStarted(), 1);
    EXPECT_NE(ReadFile(m_path).find("Pct=10%"), std::string::npos);
}

// With either value of BackupWayfetch000 no "000" is left; a stale one (which the reader would take
// for an interrupted save and put in place of the newer list) and killed savers' temporary files go.
class BackupSettingTest : public ListSaverTest, public testing::WithParamInterface<int> {};

TEST_P(BackupSettingTest, NoBackupFileIsLeftBehind) {
    std::string ini = m_home.Root() + "/home/.config/Quillon";
    ASSERT_TRUE(MakeFolders(ini));
    std::ofstream(ini + "/WayfetchTote.ini")
        << "[SharedConfig]\r\nBackupWayfetch000=" << GetParam() << "\r\n";

    const std::string backup = ListBackupPath(m_path, "000");
    const std::string deadTemp = m_path + ".tmp-999999999-3";  // above any pid the kernel hands out
    const std::string liveTemp = m_path + ".tmp-" + std::to_string(getppid()) + "-0";
    ASSERT_TRUE(WriteFileAtomic(backup, "[0000]\r\nURL=http://127.0.0.1/old\r\n"));
    ASSERT_TRUE(WriteFileAtomic(deadTemp, "half"));
    ASSERT_TRUE(WriteFileAtomic(liveTemp, "busy"));

    FakeList list(m_path);
    list.Set(0, Body("a.bin"));
    CListSaver saver(list);
    ASSERT_TRUE(saver.SaveList());
    EXPECT_FALSE(FileExists(backup));
    EXPECT_FALSE(FileExists(deadTemp));
    EXPECT_TRUE(FileExists(liveTemp));
    ASSERT_TRUE(saver.SaveList());
    EXPECT_FALSE(FileExists(backup));
    EXPECT_EQ(ReadFile(m_path), "[0000]\r\n" + Body("a.bin") + kPad + ListEndText(1));
}

INSTANTIATE_TEST_SUITE_P(Values, BackupSettingTest, testing::Values(0, 1));

enum class Fault { FolderMissing, DiskFull, FolderReadOnly };

// How the folder is made read-only. Root writes into a folder whatever its mode says, so a test run
// as root uses a child process: a read-only mount of the folder in a mount namespace of the
// child's own, or, where mounting is not allowed, a child that has given up the rights to ignore a
// folder's mode.
enum class ReadOnlyBy { Mode, Mount };

class FailedSaveTest : public ListSaverTest, public testing::WithParamInterface<Fault> {
  protected:
    void Run(Fault fault, ReadOnlyBy readOnly);
    // In a child: the way the folder can be made read-only there, or false when there is none.
    bool PrepareReadOnlyChild(ReadOnlyBy& way);
};

bool FailedSaveTest::PrepareReadOnlyChild(ReadOnlyBy& way) {
    if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount(m_folder.c_str(), m_folder.c_str(), nullptr, MS_BIND, nullptr) == 0) {
        ::umount(m_folder.c_str());  // a probe: the test mounts it when the fault is due
        way = ReadOnlyBy::Mount;
        return true;
    }
    // No mounts here: keep root's other rights, drop those that pass over a file's mode.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        data[cap / 32].effective &= ~(1u << (cap % 32));
        data[cap / 32].permitted &= ~(1u << (cap % 32));
    }
    if (::syscall(SYS_capset, &header, data) != 0) return false;
    way = ReadOnlyBy::Mode;
    return ::access(m_folder.c_str(), W_OK) == 0;
}

TEST_P(FailedSaveTest, ShowsTheMessageOnceAndKeepsTheOldFileAndTheDirtyMark) {
    const Fault fault = GetParam();
    if (fault != Fault::FolderReadOnly || ::geteuid() != 0) {
        Run(fault, ReadOnlyBy::Mode);
        return;
    }
    // The child's failures are printed as they happen; its exit status tells this process.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ReadOnlyBy way = ReadOnlyBy::Mode;
        if (!PrepareReadOnlyChild(way)) ::_exit(77);
        Run(fault, way);
        std::fflush(stdout);
        ::_exit(HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "as root, neither a read-only mount nor dropping rights works here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's failures are above";
}

void FailedSaveTest::Run(Fault fault, ReadOnlyBy readOnly) {
    if (fault == Fault::FolderMissing) m_path = m_folder + "/missing/Prog.data";

    FakeList list(m_path);
    list.Set(0, Body("a.bin"));
    CListSaver saver(list);
    std::string old;
    if (fault != Fault::FolderMissing) {
        ASSERT_TRUE(saver.SaveList());
        old = ReadFile(m_path);
    }
    list.Set(0, Body("a.bin", std::string(4000, 'x') + "\r\n"));

    rlimit oldLimit{};
    getrlimit(RLIMIT_FSIZE, &oldLimit);
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    if (fault == Fault::DiskFull) {
        rlimit small = oldLimit;
        small.rlim_cur = 2000;  // the new list needs more than this
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    if (fault == Fault::FolderReadOnly && readOnly == ReadOnlyBy::Mode) chmod(m_folder.c_str(), 0500);
    if (fault == Fault::FolderReadOnly && readOnly == ReadOnlyBy::Mount) {
        ASSERT_EQ(::mount(m_folder.c_str(), m_folder.c_str(), nullptr, MS_BIND, nullptr), 0);
        ASSERT_EQ(::mount(nullptr, m_folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
        ASSERT_NE(::access(m_folder.c_str(), W_OK), 0);  // root can't write there either
    }

    bool first = saver.SaveList();
    m_clock.Advance(20000);
    bool second = saver.SaveList();

    setrlimit(RLIMIT_FSIZE, &oldLimit);
    signal(SIGXFSZ, oldHandler);
    if (fault == Fault::FolderReadOnly && readOnly == ReadOnlyBy::Mount) {
        ASSERT_EQ(::umount(m_folder.c_str()), 0);
    }
    chmod(m_folder.c_str(), 0700);

    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    EXPECT_TRUE(list.IsListDirty());
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, "Error saving the Wayfetch download list!!!\r\n " + m_path +
                                   " \r\n\r\nMake sure the folder exists and this file can be written");
    EXPECT_EQ(m_boxes[0].timeoutSeconds, 180);
    EXPECT_EQ(m_boxes[0].flags & MB_TYPEMASK, static_cast<unsigned>(MB_OK));
    if (fault == Fault::FolderMissing) {
        EXPECT_FALSE(FileExists(m_path));
    } else {
        EXPECT_EQ(ReadFile(m_path), old);
        EXPECT_FALSE(FileExists(ListBackupPath(m_path, "000")));
        // The old file is still ours and whole: single items can still be patched into it.
        list.Set(0, Body("a.bin", "Start=1\r\n"));
        EXPECT_TRUE(saver.SaveItemInPlace(0));
    }
    // Once the fault is gone the next save succeeds.
    if (fault == Fault::FolderMissing) {
        ASSERT_TRUE(MakeFolders(m_folder + "/missing"));
    }
    EXPECT_TRUE(saver.SaveList());
    EXPECT_FALSE(list.IsListDirty());
    EXPECT_EQ(m_boxes.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedSaveTest,
                         testing::Values(Fault::FolderMissing, Fault::DiskFull, Fault::FolderReadOnly));

// Without the write lock nothing is written: the list stays dirty for a later try.
TEST_F(ListSaverTest, NoWriteWithoutTheWriteLock) {
    FakeList list(m_path);
    list.Set(0, Body("a.bin"));
    CListSaver saver(list);
    ASSERT_TRUE(saver.SaveList());
    const std::string saved = ReadFile(m_path);
    list.Set(0, Body("a.bin", "Start=7\r\n"));

    CSafeSingleLock writeLock(kWriteLockName);
    ASSERT_TRUE(writeLock.Locked());
    EXPECT_FALSE(OnOtherThread([&] { return saver.SaveList(); }));
    EXPECT_FALSE(OnOtherThread([&] { return saver.SaveItemInPlace(0); }));
    EXPECT_EQ(ReadFile(m_path), saved);
    EXPECT_TRUE(list.IsListDirty());
    EXPECT_TRUE(m_boxes.empty());
    writeLock.Unlock();
    EXPECT_TRUE(saver.SaveList());
    EXPECT_NE(ReadFile(m_path).find("Start=7"), std::string::npos);
}

TEST_F(ListSaverTest, SaveNowWaitsForARunningFlusherAndWritesTheLatest) {
    FakeList list(m_path);
    for (int slot = 0; slot < 3; ++slot) list.Set(slot, Body("f" + std::to_string(slot)));
    CListSaver saver(list);
    list.ShutGate(1);
    ASSERT_EQ(saver.SaveIfDue(), 1);
    list.WaitAtGate();  // the flusher is inside its save
    ASSERT_TRUE(saver.IsSaving());
    list.Set(0, Body("f0", "Start=99\r\n"));  // after the flusher has read slot 0
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        list.OpenGate();
    });
    EXPECT_TRUE(saver.SaveNow());
    // On return the file holds the change made while the flusher was writing.
    EXPECT_FALSE(saver.IsSaving());
    EXPECT_EQ(ReadFile(m_path), "[0000]\r\n" + Body("f0", "Start=99\r\n") + kPad + "[0001]\r\n" + Body("f1") +
                                    kPad + "[0002]\r\n" + Body("f2") + kPad + ListEndText(3));
    EXPECT_FALSE(list.IsListDirty());
    opener.join();
}

TEST_F(ListSaverTest, DestroyingTheSaverWaitsForItsFlusher) {
    FakeList list(m_path);
    list.Set(0, Body("a.bin"));
    list.Set(5, Body("b.bin"));
    std::thread opener;
    {
        CListSaver saver(list);
        list.ShutGate(5);
        saver.RequestListSave(0);
        list.WaitAtGate();
        opener = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            list.OpenGate();
        });
    }
    // The flusher finished its save before the saver went away.
    EXPECT_EQ(list.Written(), (std::set<int>{0, 5}));
    EXPECT_EQ(ReadFile(m_path),
              "[0000]\r\n" + Body("a.bin") + kPad + "[0005]\r\n" + Body("b.bin") + kPad + ListEndText(2));
    opener.join();
}

}  // namespace
}  // namespace wf
