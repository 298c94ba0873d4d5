#include "platform/paths.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

constexpr PathStyle kPosix = PathStyle::kPosix;
constexpr PathStyle kWin = PathStyle::kWindows;

const char* Name(PathStyle s) {
    return s == kWin ? "windows" : "posix";
}

TEST(Paths, RootAndFullPath) {
    const struct {
        PathStyle style;
        const char* path;
        const char* root;
        bool full;
    } kCases[] = {
        {kPosix, "/home/me", "/", true},
        {kPosix, "home/me", "", false},
        {kPosix, "", "", false},
        {kPosix, "C:/files", "", false},  // a Windows path is no full path here
        {kPosix, "\\srv\\share", "", false},
        {kWin, "C:\\Users\\me", "C:\\", true},
        {kWin, "Z:/files", "Z:/", true},
        {kWin, "c:\\", "c:\\", true},
        {kWin, "C:foo", "C:", false},   // relative to the drive's current folder
        {kWin, "\\foo", "\\", false},   // the current drive's root
        {kWin, "/foo", "/", false},
        {kWin, "foo\\bar", "", false},
        {kWin, "1:\\x", "", false},
        {kWin, "\\\\server\\share\\dir", "\\\\server\\share\\", true},
        {kWin, "//server/share", "//server/share", true},
        {kWin, "\\\\server", "\\\\server", false},     // no share
        {kWin, "\\\\server\\", "\\\\server\\", false},
        {kWin, "\\\\?\\C:\\long", "\\\\?\\C:\\", true},
        {kWin, "\\\\?\\UNC\\server\\share\\x", "\\\\?\\UNC\\server\\share\\", true},
        {kWin, "\\\\?\\UNC\\", "\\\\?\\UNC\\", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(Name(c.style)) + " " + c.path);
        EXPECT_EQ(PathRoot(c.path, c.style), c.root);
        EXPECT_EQ(IsFullPath(c.path, c.style), c.full);
    }
}

TEST(Paths, ParentLastAndTrailing) {
    const struct {
        PathStyle style;
        const char* path;
        const char* parent;
        const char* last;
        const char* untrailed;
    } kCases[] = {
        {kPosix, "/a/b/c", "/a/b", "c", "/a/b/c"},
        {kPosix, "/a/b//", "/a", "b", "/a/b"},
        {kPosix, "/a", "/", "a", "/a"},
        {kPosix, "/", "", "", "/"},
        {kPosix, "a", "", "a", "a"},
        {kPosix, "a\\b", "", "a\\b", "a\\b"},  // a "\" inside a real Linux name
        {kWin, "C:\\a\\b", "C:\\a", "b", "C:\\a\\b"},
        {kWin, "C:/a/b/", "C:/a", "b", "C:/a/b"},
        {kWin, "C:\\a", "C:\\", "a", "C:\\a"},
        {kWin, "C:\\", "", "", "C:\\"},
        {kWin, "C:\\\\", "", "", "C:\\"},
        {kWin, "C:a", "C:", "a", "C:a"},
        {kWin, "a\\b/c", "a\\b", "c", "a\\b/c"},
        {kWin, "\\\\srv\\share\\d", "\\\\srv\\share\\", "d", "\\\\srv\\share\\d"},
        {kWin, "\\\\srv\\share\\", "", "", "\\\\srv\\share\\"},
        {kWin, "\\\\?\\C:\\x\\y", "\\\\?\\C:\\x", "y", "\\\\?\\C:\\x\\y"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(Name(c.style)) + " " + c.path);
        EXPECT_EQ(ParentPath(c.path, c.style), c.parent);
        EXPECT_EQ(LastComponent(c.path, c.style), c.last);
        EXPECT_EQ(WithoutTrailingSeparators(c.path, c.style), c.untrailed);
    }
    EXPECT_TRUE(IsRootPath("\\\\srv\\share", kWin));
    EXPECT_TRUE(IsRootPath("//", kPosix));
    EXPECT_FALSE(IsRootPath("C:\\x", kWin));
    EXPECT_FALSE(IsRootPath("", kPosix));
}

TEST(Paths, JoinAndSeparators) {
    const struct {
        PathStyle style;
        const char* folder;
        const char* name;
        const char* joined;
    } kJoins[] = {
        {kPosix, "/home/me", "Desktop", "/home/me/Desktop"},
        {kPosix, "/", "etc", "/etc"},
        {kPosix, "/home/me/", "/x", "/home/me/x"},
        {kPosix, "", "x", "x"},
        {kPosix, "/a", "", "/a"},
        {kWin, "C:\\Users\\me", "Desktop", "C:\\Users\\me\\Desktop"},
        {kWin, "C:/Users/me/", "Desktop", "C:/Users/me/Desktop"},
        {kWin, "C:\\", "x", "C:\\x"},
        {kWin, "C:", "x", "C:x"},
        {kWin, "\\\\srv\\share", "x", "\\\\srv\\share\\x"},
    };
    for (const auto& c : kJoins) {
        SCOPED_TRACE(std::string(Name(c.style)) + " " + c.folder + " + " + c.name);
        EXPECT_EQ(JoinPath(c.folder, c.name, c.style), c.joined);
    }

    EXPECT_EQ(NormalSeparators("C:/a\\b/", kWin), "C:\\a\\b\\");
    EXPECT_EQ(NormalSeparators("\\a\\b", kPosix), "/a/b");
    EXPECT_EQ(TidySeparators("\\\\srv//share\\\\x", kWin), "\\\\srv\\share\\x");
    EXPECT_EQ(TidySeparators("C://a\\\\/b", kWin), "C:\\a\\b");
    EXPECT_EQ(TidySeparators("\\\\a//b", kPosix), "/a/b");
}

TEST(Paths, LexicalFullPath) {
    const struct {
        PathStyle style;
        const char* path;
        const char* cwd;
        const char* full;
    } kCases[] = {
        {kPosix, "/a/./b/../c", "/cwd", "/a/c"},
        {kPosix, "x/y", "/cwd", "/cwd/x/y"},
        {kPosix, "../../../x", "/cwd", "/x"},
        {kPosix, "x", "", "/x"},
        {kPosix, "\\a\\b", "/cwd", "/a/b"},
        {kPosix, "/", "/cwd", "/"},
        {kWin, "C:/a/./b/../c/", "D:\\cwd", "C:\\a\\c"},
        {kWin, "C:\\..\\..", "D:\\cwd", "C:\\"},
        {kWin, "x\\y", "D:\\cwd", "D:\\cwd\\x\\y"},
        {kWin, "\\x", "D:\\cwd", "D:\\x"},
        {kWin, "D:x", "d:\\cwd", "d:\\cwd\\x"},
        {kWin, "E:x", "D:\\cwd", "E:\\x"},
        {kWin, "\\\\srv\\share\\a\\..\\..\\b", "D:\\cwd", "\\\\srv\\share\\b"},
        {kWin, "x\\..\\..\\y", "", "..\\y"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(Name(c.style)) + " " + c.path + " in " + c.cwd);
        EXPECT_EQ(LexicalFullPath(c.path, c.cwd, c.style), c.full);
    }
}

TEST(Paths, SameAndBelow) {
    const struct {
        PathStyle style;
        const char* a;
        const char* b;
        bool same;
        bool below;  // a at or below b
    } kCases[] = {
        {kPosix, "/a/b", "/a/b/", true, true},
        {kPosix, "/a/B", "/a/b", false, false},
        {kPosix, "/a/bc", "/a/b", false, false},
        {kPosix, "/a/b/c", "/a/b", false, true},
        {kPosix, "/a", "/", false, true},
        {kWin, "C:\\Users\\Me", "c:/users/me/", true, true},
        {kWin, "C:\\Users\\Me\\x", "c:/users/me", false, true},
        {kWin, "C:\\Users\\Mex", "C:\\Users\\Me", false, false},
        {kWin, "C:\\x", "C:\\", false, true},
        {kWin, "\\\\SRV\\share\\x", "\\\\srv\\Share", false, true},
        {kWin, "C:\\a", "D:\\a", false, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(Name(c.style)) + " " + c.a + " vs " + c.b);
        EXPECT_EQ(SamePath(c.a, c.b, c.style), c.same);
        EXPECT_EQ(IsAtOrBelowPath(c.a, c.b, c.style), c.below);
    }
    EXPECT_FALSE(IsAtOrBelowPath("/a", "", kPosix));
}

TEST(Paths, FileNameRules) {
    for (char c : std::string("<>:\"\\|?*/\x01\x1f", 11)) {
        EXPECT_TRUE(IsForbiddenNameChar(c, kWin)) << int(c);
        EXPECT_EQ(IsForbiddenNameChar(c, kPosix), c == '/') << int(c);
    }
    EXPECT_TRUE(IsForbiddenNameChar('\0', kPosix));
    EXPECT_FALSE(IsForbiddenNameChar('a', kWin));
    EXPECT_FALSE(IsForbiddenNameChar('\x80', kWin));  // UTF-8 bytes are fine

    const struct {
        const char* name;
        bool reserved;
    } kNames[] = {
        {"CON", true},      {"con", true},    {"nul.txt", true},   {"Aux.tar.gz", true}, {"PRN ", true},
        {"COM1", true},     {"lpt9.log", true}, {"COM0", false},   {"COM10", false},     {"CONSOLE", false},
        {"icon.png", false}, {"NUL_", false}, {"", false},
    };
    for (const auto& n : kNames) {
        EXPECT_EQ(IsReservedFileName(n.name, kWin), n.reserved) << n.name;
        EXPECT_FALSE(IsReservedFileName(n.name, kPosix)) << n.name;
    }
}

}  // namespace
}  // namespace wf
