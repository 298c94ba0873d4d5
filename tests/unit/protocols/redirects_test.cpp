#include "protocols/http/redirects.h"

#include <gtest/gtest.h>

#include <string>

#include "util/text.h"

namespace wf {
namespace {

TEST(RedirectTargetTest, ResolvesAndNormalises) {
    struct Case {
        const char* current;
        const char* location;
        const char* target;
    } cases[] = {
        {"http://host/a/b/c.php", "../x.zip", "http://host/a/x.zip"},
        {"http://host/a/b/c.php", "/top.zip", "http://host/top.zip"},
        {"http://host/a/b/c.php", "HTTP://Other.example/File.ZIP", "http://Other.example/File.ZIP"},
        // There is TLS: a secure target is fetched securely.
        {"http://host/a", "https://host/b.zip", "https://host/b.zip"},
        {"https://host/a/b", "c.zip", "https://host/a/c.zip"},
        {"http://host/a", "  ", ""},
        {"http://host/a", "/x\r\nX-Injected: 1", ""},
        // A colon later in a relative path names no scheme.
        {"http://host/a/b", "c/d:e.zip", "http://host/a/c/d:e.zip"},
        {"http://host/a/b", "./f:g.zip", "http://host/a/f:g.zip"},
        {"http://host/a/b", "?u=file:///x", "http://host/a/b?u=file:///x"},
        // Another scheme is no path on this server; one of ours without "//" names no host.
        {"http://host/a/b", "file:///etc/passwd", ""},
        {"http://host/a/b", "FILE:/etc/passwd", ""},
        {"http://host/a/b", "http:other.zip", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(RedirectTarget(c.current, c.location), c.target) << c.location;
}

TEST(RedirectTargetTest, OnlyOurSchemesAreFollowed) {
    struct Case {
        const char* location;
        const char* refused;  // the scheme refused; "" = not refused for its scheme
    } cases[] = {
        {"file:///etc/passwd", "file"},
        {"  File://localhost/etc/passwd", "file"},
        {"javascript:alert(1)", "javascript"},
        {"data:text/html,<b>x</b>", "data"},
        {"mailto:a@b.example", "mailto"},
        {"smb://share/x.zip", "smb"},
        {"view-source:http://host/a", "view-source"},
        {"C:/Windows/x.exe", "c"},
        {"a+b.c-d:x", "a+b.c-d"},
        {"http://host/x.zip", ""},
        {"HTTPS://host/x.zip", ""},
        {"ftp://host/x.zip", ""},
        {"ftps://host/x.zip", ""},
        {"/x.zip", ""},
        {"x.zip", ""},
        {"../a:b", ""},
        {"//other.example/x.zip", ""},
        {"1abc:x", ""},  // a scheme starts with a letter
    };
    for (const Case& c : cases) EXPECT_EQ(RefusedRedirectScheme(c.location), c.refused) << c.location;
}

TEST(RedirectTargetTest, SameUrlIgnoresOnlyCredentials) {
    EXPECT_TRUE(IsSameUrl("http://host/a.zip", "http://host/a.zip"));
    EXPECT_TRUE(IsSameUrl("http://host/a.zip", "http://u:p@host/a.zip"));
    EXPECT_FALSE(IsSameUrl("http://host/a.zip", "http://host/a.zip?2"));
    EXPECT_FALSE(IsSameUrl("http://host/a.zip", "https://host/a.zip"));
}

TEST(LoginAfterRedirectTest, ItemLoginStaysWithTheSiteJobLoginWithTheOrigin) {
    struct Case {
        const char* from;
        const char* to;
        bool item, job, insecure;
    } cases[] = {
        {"http://www.example.com/a", "http://www.example.com/b", true, true, false},
        {"http://www.example.com/a", "http://dl.example.com/b", true, false, false},
        {"http://www.example.com/a", "http://www.example.com:8080/b", true, false, false},
        {"http://www.example.com/a", "http://files.other.org/b", false, false, false},
        {"http://www.example.co.uk/a", "http://cdn.example.co.uk/b", true, false, false},
        {"https://www.example.com/a", "http://www.example.com/a", true, false, true},
        {"http://www.example.com/a", "https://www.example.com/a", true, false, false},
    };
    for (const Case& c : cases) {
        LoginAfterRedirect r = LoginAfter(c.from, c.to);
        EXPECT_EQ(r.keepItemLogin, c.item) << c.from << " -> " << c.to;
        EXPECT_EQ(r.keepJobLogin, c.job) << c.from << " -> " << c.to;
        EXPECT_EQ(r.insecure, c.insecure) << c.from << " -> " << c.to;
    }
}

TEST(WebLoginPageTest, MarkerInTheObjectIgnoringCase) {
    EXPECT_TRUE(IsWebLoginPage("http://host/members/Login.php?x=1", "login.PHP"));
    EXPECT_FALSE(IsWebLoginPage("http://login.php.example/file.zip", "login.php"));  // host only
    EXPECT_FALSE(IsWebLoginPage("http://host/members/login.php", ""));
}

TEST(RenamedLocalPathTest, DecidesWhetherAndWhereTheFileMoves) {
    struct Case {
        const char* what;
        const char* target;
        const char* oldUrl;
        const char* localPath;
        bool userChoseName, segmented, keepAlive;
        const char* result;  // "" = the file keeps its name
    } cases[] = {
        {"script to file", "http://h/files/setup.exe", "http://h/get.php?id=7", "/dl/get.php.Wayfetch", false,
         false, false, "/dl/setup.exe.Wayfetch"},
        {"no partial suffix", "http://h/files/setup.exe", "http://h/get.php", "/dl/get.php", false, false,
         false, "/dl/setup.exe"},
        {"user chose the name", "http://h/setup.exe", "http://h/get.php", "/dl/get.php", true, false, false,
         ""},
        {"segmented", "http://h/setup.exe", "http://h/get.php", "/dl/get.php", false, true, false, ""},
        {"keep-alive job", "http://h/setup.exe", "http://h/get.php", "/dl/get.php", false, false, true, ""},
        {"same name", "http://mirror/x/setup.exe", "http://h/setup.exe", "/dl/setup.exe.Wayfetch", false,
         false, false, ""},
        {"same as the old URL's name", "http://mirror/setup.exe", "http://h/setup.exe", "/dl/mine.bin", false,
         false, false, ""},
        {"login host", "http://login.h/setup.exe", "http://h/get.php", "/dl/get.php", false, false, false,
         ""},
        {"escaped slash", "http://h/dl/a%2Fb.zip", "http://h/get.php", "/dl/get.php", false, false, false,
         ""},
        {"embedded name and type", "http://mirror/pub/tool.zip",
         "http://h/go.cgi?u=http%3A%2F%2Fx%2Ftool.zip", "/dl/go.zip", false, false, false, ""},
        {"embedded name, other type", "http://mirror/pub/tool.zip",
         "http://h/go.cgi?u=http%3A%2F%2Fx%2Ftool.zip", "/dl/go.cgi", false, false, false, "/dl/tool.zip"},
        {"characters cleaned", "http://h/a:b%7Cc%3C%3E.zip", "http://h/get.php", "/dl/get.php", false, false,
         false, "/dl/a-b-c--.zip"},
        {"entities", "http://h/Tom&amp;Jerry&quot;s.zip", "http://h/get.php", "/dl/get.php", false, false,
         false, "/dl/Tom&Jerry's.zip"},
        {"climbing name", "http://h/..%5C..%5Cevil.exe", "http://h/get.php", "/dl/get.php", false, false,
         false, "/dl/_.._evil.exe"},
    };
    for (const Case& c : cases) {
        RenameInputs in;
        in.target = c.target;
        in.oldUrl = c.oldUrl;
        in.localPath = c.localPath;
        in.userChoseName = c.userChoseName;
        in.segmented = c.segmented;
        in.keepAlive = c.keepAlive;
        const std::string path = RenamedLocalPath(in);
        EXPECT_EQ(path, c.result) << c.what;
        if (!path.empty()) {
            EXPECT_EQ(FolderOf(path), "/dl") << c.what;
            EXPECT_EQ(FileNameOf(path), SafeFileComponent(FileNameOf(path))) << c.what;
        }
    }
}

TEST(RenamedLocalPathTest, NameIsAlwaysOneComponent) {
    for (const char* name : {"%2e%2e", ".", "a%00b.zip", "x%0Ay.zip", "..%2F..%2Fetc%2Fpasswd"}) {
        RenameInputs in;
        in.target = std::string("http://h/dir/") + name;
        in.oldUrl = "http://h/get.php";
        in.localPath = "/dl/get.php.Wayfetch";
        const std::string path = RenamedLocalPath(in);
        if (path.empty()) continue;
        EXPECT_EQ(FolderOf(path), "/dl") << name;
        const std::string file = FileNameOf(path);
        EXPECT_NE(file, ".Wayfetch") << name;
        EXPECT_EQ(file.find_first_of(std::string("\\\0\n", 3)), std::string::npos) << name;
    }
}

TEST(RedirectRestartTest, BelowTheThresholdTheDownloadStartsOver) {
    EXPECT_TRUE(RedirectRestartsFromZero(0));
    EXPECT_TRUE(RedirectRestartsFromZero(100000));
    EXPECT_TRUE(RedirectRestartsFromZero(255999));
    EXPECT_FALSE(RedirectRestartsFromZero(256000));
    EXPECT_FALSE(RedirectRestartsFromZero(300000));
}

}  // namespace
}  // namespace wf
