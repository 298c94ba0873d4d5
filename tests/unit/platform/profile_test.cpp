#include "platform/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/fs.h"
#include "support/files.h"
#include "support/lock_holder.h"
#include "support/temp_home.h"

namespace wf {
namespace {

// While another run holds the profile's lock a change is not written over its work: the writer
// hears that nothing was written, and writes once the lock is free.
TEST(Profile, NoChangeIsWrittenWithoutTheLock) {
    test::TempHome home;
    CProfile p;
    ASSERT_TRUE(p.WriteString("S", "Kept", "1"));
    const std::string before = test::ReadText(p.Path());
    test::LockHolderProcess holder("WF_Profile");
    ASSERT_TRUE(holder.Holds());
    EXPECT_FALSE(p.WriteString("S", "New", "2"));
    EXPECT_EQ(test::ReadText(p.Path()), before);
    holder.Kill();
    EXPECT_TRUE(p.WriteString("S", "New", "2"));
    EXPECT_EQ(p.GetString("S", "New"), "2");
}

TEST(Profile, ValuesPersistInThePrivateFileTheDesignFixes) {
    test::TempHome home;
    CProfile p;
    EXPECT_EQ(p.Path(), home.Home() + "/.config/Quillon/WayfetchTote.ini");
    EXPECT_TRUE(p.WriteInt("CustomizedApps", "MyProg", 1));
    EXPECT_TRUE(p.WriteString("SharedConfig", "ProxyHttp", "proxy.example:8080"));
    struct stat st;
    ASSERT_EQ(stat(p.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    CProfile again;  // a second reader, as another process would be
    EXPECT_EQ(again.GetInt("customizedapps", "MYPROG", 0), 1);
    EXPECT_EQ(again.GetString("SharedConfig", "proxyhttp"), "proxy.example:8080");
    EXPECT_EQ(again.GetString("SharedConfig", "Missing", "def"), "def");
    EXPECT_EQ(again.GetInt("SharedConfig", "Missing", 7), 7);
}

TEST(Profile, SeesChangesMadeThroughAnotherInstance) {
    test::TempHome home;
    CProfile a, b;
    a.WriteInt("S", "k", 1);
    EXPECT_EQ(b.GetInt("S", "k", 0), 1);
    b.WriteInt("S", "k", 2);
    b.WriteInt("S", "other", 3);
    EXPECT_EQ(a.GetInt("S", "k", 0), 2);
    a.WriteInt("S", "third", 4);  // a must not lose b's "other" when it writes
    EXPECT_EQ(b.GetInt("S", "other", 0), 3);
}

TEST(Profile, DeleteValueSectionTreeAndIsEmpty) {
    test::TempHome home;
    CProfile p;
    p.WriteInt("NoRange-0", "host", 1);
    p.WriteString("Software\\Pub", "Folder", "/x");
    p.WriteString("Software\\Pub\\Sub", "Folder", "/y");
    p.WriteString("Software\\Publisher", "Folder", "/z");
    EXPECT_FALSE(p.IsEmpty("NoRange-0"));
    EXPECT_TRUE(p.DeleteValue("NoRange-0", "HOST"));
    EXPECT_TRUE(p.IsEmpty("NoRange-0"));
    EXPECT_TRUE(p.IsEmpty("Never"));
    p.DeleteSectionTree("software\\pub");
    EXPECT_EQ(p.GetString("Software\\Pub", "Folder"), "");
    EXPECT_EQ(p.GetString("Software\\Pub\\Sub", "Folder"), "");
    EXPECT_EQ(p.GetString("Software\\Publisher", "Folder"), "/z");
}

TEST(Profile, LineBreaksInAValueCannotForgeKeys) {
    test::TempHome home;
    CProfile p;
    p.WriteString("S", "a", "x\r\n[Other]\r\nb=1");
    CProfile q;
    EXPECT_EQ(q.GetString("Other", "b"), "");
    EXPECT_EQ(q.GetString("S", "a"), "x  [Other]  b=1");
}

TEST(Profile, AReadOnlyProfileNeverWrites) {
    test::TempHome home;
    std::string path = home.Root() + "/system.ini";
    ASSERT_TRUE(WriteFileAtomic(path, "[Software\\X]\r\nv=1\r\n"));
    CProfile p(path, true);
    EXPECT_EQ(p.GetInt("Software\\X", "v", 0), 1);
    EXPECT_FALSE(p.WriteInt("Software\\X", "v", 2));
    EXPECT_EQ(CProfile(path, true).GetInt("Software\\X", "v", 0), 1);
}

}  // namespace
}  // namespace wf

namespace wf {
namespace {

// A profile that is there but cannot be read holds the user's settings as far as we know: it is
// never replaced by one made from nothing, and reading it never waits.
TEST(ProfileFaults, AFileThatCannotBeReadIsNeverWrittenOver) {
    enum Kind { kFifo, kFolder, kNoRights };
    for (Kind kind : {kFifo, kFolder, kNoRights}) {
        SCOPED_TRACE(kind);
        test::TempHome home;
        const std::string path = home.Root() + "/profile.ini";
        const std::string kept = "[SharedConfig]\r\nProxyHttp=proxy.example:8080\r\n";
        if (kind == kFifo) ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        if (kind == kFolder) ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        if (kind == kNoRights) {
            ASSERT_TRUE(WriteFileAtomic(path, kept, 0000));
            ASSERT_EQ(chmod(path.c_str(), 0000), 0);
        }
        auto check = [&]() -> bool {
            CProfile p(path);
            bool ok = p.GetString("SharedConfig", "ProxyHttp", "none") == "none";
            ok = !p.WriteInt("CustomizedApps", "Prog", 1) && ok;
            ok = !p.DeleteValue("SharedConfig", "ProxyHttp") && ok;
            return ok;
        };
        if (kind == kNoRights && geteuid() == 0) {
            // Root reads any file: the reader is an unprivileged child, as a user would be.
            ASSERT_EQ(chown(home.Root().c_str(), 65534, 65534), 0);
            ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
            pid_t pid = fork();
            if (pid == 0) {
                if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
                _exit(check() ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
        } else {
            EXPECT_TRUE(check());
        }
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        if (kind == kFifo) EXPECT_TRUE(S_ISFIFO(st.st_mode));
        if (kind == kFolder) EXPECT_TRUE(S_ISDIR(st.st_mode));
        if (kind == kNoRights) {
            chmod(path.c_str(), 0600);
            std::string text;
            ASSERT_TRUE(ReadWholeFile(path, text));
            EXPECT_EQ(text, kept);
        }
    }
}

}  // namespace
}  // namespace wf
