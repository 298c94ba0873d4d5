#include "platform/launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/fs.h"
#include "platform/unique_id.h"
#include "support/temp_home.h"

namespace wf {
namespace {

// What a desktop does with an Exec value: undo the string escapes, then split into arguments by the
// quoting rules, then turn "%%" into "%".
std::vector<std::string> ParseExec(const std::string& value) {
    // String escapes must be undone before the quotes are read, since both layers use backslashes.
    // In "/a\\$b" this pass leaves one backslash before the dollar, and the quoted loop below then
    // drops it, giving /a$b.
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        char c = value[++i];
        // A backslash before any other character yields that character, so a doubled one becomes
        // single. A lone backslash at the very end is kept by the branch above.
        text += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
    std::vector<std::string> args;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        std::string arg;
        if (text[i] == '"') {
            // Inside quotes a backslash is dropped only before a quote, backtick, dollar or
            // backslash; elsewhere it stays as text.
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\' && i + 1 < text.size() &&
                    std::string("\"`$\\").find(text[i + 1]) != std::string::npos)
                    ++i;
                arg += text[i];
            }
            // Steps over the closing quote. If there was none, i ends one past the size, which the
            // outer loop's comparison still stops on.
            ++i;
        } else {
            while (i < text.size() && text[i] != ' ') arg += text[i++];
        }
        std::string unpercent;
        // Skips the first sign of a pair and copies the second, so four percent signs become two.
        // A single one is copied unchanged.
        for (size_t k = 0; k < arg.size(); ++k) {
            if (arg[k] == '%' && k + 1 < arg.size() && arg[k + 1] == '%') ++k;
            unpercent += arg[k];
        }
        args.push_back(unpercent);
    }
    return args;
}

std::string KeyOf(const std::string& text, const std::string& key) {
    // The equals sign is part of the match, so Name does not match a longer key that starts the
    // same way. The first matching line wins, and "<missing>" tells an absent key from an empty
    // value.
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "<missing>";
}

TEST(Launcher, ExecLineGivesBackTheProgramPathWhateverItHolds) {
    const char* paths[] = {
        "/home/ann/Downloads/Setup",
        "/home/ann/My Files/Setup Tool",
        "/tmp/a\"b/c",
        "/tmp/$HOME/`id`/x",
        "/tmp/back\\slash\\\\two",
        "/tmp/100%/%f %u",
        "/tmp/semi;colon&amp|pipe>gt<lt*?#~'quote'",
        "/tmp/new\nline\ttab",
    };
    for (const char* path : paths) {
        std::string text = LauncherText(path, "Demo");
        std::string exec = KeyOf(text, "Exec");
        // The windows' icon and class, so the desktop shows the launcher and its windows alike.
        EXPECT_EQ(KeyOf(text, "Icon"), kAppIconName);
        EXPECT_EQ(KeyOf(text, "StartupWMClass"), kAppWindowClass);
        // One line: no raw newline may end the value early.
        EXPECT_EQ(exec.find('\n'), std::string::npos) << path;
        // Comparing with a one-element list also proves that a path with spaces was not split into
        // several arguments.
        EXPECT_EQ(ParseExec(exec), std::vector<std::string>{path}) << path << " -> " << exec;
    }
}

TEST(Launcher, ExecArgumentQuotingTable) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/usr/local/bin/x", "\"/usr/local/bin/x\""},
        {"/a b", "\"/a b\""},
        {"/a\"b", "\"/a\\\"b\""},
        {"/a$b`c", "\"/a\\$b\\`c\""},
        {"/a\\b", "\"/a\\\\b\""},
        {"/50%", "\"/50%%\""},
    };
    // This layer alone: even a plain path gets quotes, and percent signs are doubled. String
    // escapes are added separately, as the next check shows.
    for (const Case& c : cases) EXPECT_EQ(DesktopExecArgument(c.in), c.out) << c.in;
    // Backslash, newline, tab and carriage return become two-character escapes; the control byte
    // 0x01 has none here and turns into a space.
    EXPECT_EQ(DesktopEntryString("a\\b\nc\td\re\x01"), "a\\\\b\\nc\\td\\re ");
}

TEST(Launcher, PathNameIsOneSafeFileName) {
    EXPECT_EQ(LauncherPath("/home/ann/Desktop", "Demo Files"),
              "/home/ann/Desktop/Finish Downloading Demo Files.desktop");
    // Slashes in the name become dashes, so the dots cannot climb out of the folder. The folder's
    // own trailing slash is not doubled.
    EXPECT_EQ(LauncherPath("/d/", "a/../../b"), "/d/Finish Downloading a-..-..-b.desktop");
    EXPECT_EQ(LauncherPath("/d", "x\ny\x7Fz"), "/d/Finish Downloading x y z.desktop");

    // A long name is cut to fit 255 bytes, never inside a character.
    std::string longName;
    // Two bytes per character make 400 bytes, well over the limit.
    for (int i = 0; i < 200; ++i) longName += "\xC3\xA9";  // "é"
    std::string file = std::filesystem::path(LauncherPath("/d", longName)).filename().string();
    EXPECT_LE(file.size(), 255u);
    EXPECT_EQ(file.substr(file.size() - 8), ".desktop");
    // The prefix "Finish Downloading " takes 19 bytes and ".desktop" 8, leaving at most 228 for
    // the name. An odd length here would mean a two-byte character was cut in half.
    std::string middle = file.substr(19, file.size() - 19 - 8);
    EXPECT_EQ(middle.size() % 2, 0u);
    EXPECT_EQ(middle.substr(0, 2), "\xC3\xA9");
}

TEST(Launcher, CreateWritesAnExecutableLauncherAndDeleteRemovesIt) {
    test::TempHome home;
    const std::string desktop = home.Home() + "/Desktop";
    const std::string path = LauncherPath(desktop, "Demo");
    ASSERT_TRUE(CreateLauncher(path, "/opt/demo/Demo Setup", "Demo"));

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask removes the file type bits but keeps setuid, setgid and sticky, so those must be
    // clear too.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    std::string text;
    ASSERT_TRUE(ReadWholeFile(path, text));
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_EQ(KeyOf(text, "Type"), "Application");
    EXPECT_EQ(KeyOf(text, "Name"), "Finish Downloading Demo");
    EXPECT_EQ(KeyOf(text, "Exec"), "\"/opt/demo/Demo Setup\"");
    EXPECT_EQ(KeyOf(text, "Path"), "/opt/demo");

    // Writing again replaces the file; a link put there is replaced, its target left alone.
    const std::string target = home.Root() + "/target";
    { std::ofstream(target) << "keep"; }
    // The launcher has to go first, because symlink fails when the name is already taken.
    ASSERT_TRUE(DeleteLauncher(path));
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    ASSERT_TRUE(CreateLauncher(path, "/opt/demo/Demo", "Demo"));
    std::string kept;
    ASSERT_TRUE(ReadWholeFile(target, kept));
    EXPECT_EQ(kept, "keep");
    // is_symlink looks at the entry itself, so this shows that a regular file took the link's
    // place.
    EXPECT_FALSE(std::filesystem::is_symlink(path));

    EXPECT_TRUE(DeleteLauncher(path));
    EXPECT_FALSE(FileExists(path));
    EXPECT_TRUE(DeleteLauncher(path));  // nothing there: nothing to do
}

// GNOME shows no desktop icons: the launcher also goes where its overview looks, with the same
// text, and goes away with the desktop's.
TEST(Launcher, TheMenuLauncherIsKeptInStepWithTheDesktops) {
    test::TempHome home;
    const std::string path = LauncherPath(home.Home() + "/Desktop", "Demo");
    const std::string menu = home.Home() + "/.local/share/applications/Finish Downloading Demo.desktop";
    EXPECT_EQ(MenuLauncherPath(path), menu);
    ASSERT_TRUE(CreateLaunchers(path, "/opt/demo/Demo", "Demo"));
    std::string onDesktop, inMenu;
    ASSERT_TRUE(ReadWholeFile(path, onDesktop));
    ASSERT_TRUE(ReadWholeFile(menu, inMenu));
    EXPECT_EQ(inMenu, onDesktop);
    struct stat st {};
    ASSERT_EQ(::stat(menu.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // A second run writes both again (the name can change with the block).
    ASSERT_TRUE(CreateLaunchers(path, "/opt/demo/Demo2", "Demo"));
    ASSERT_TRUE(ReadWholeFile(menu, inMenu));
    EXPECT_EQ(KeyOf(inMenu, "Exec"), "\"/opt/demo/Demo2\"");
    EXPECT_TRUE(DeleteLaunchers(path));
    EXPECT_FALSE(FileExists(path));
    EXPECT_FALSE(FileExists(menu));
    EXPECT_TRUE(DeleteLaunchers(path));
}

TEST(UniqueId, TextFromTheDigestTable) {
    struct Case {
        const char* base64;
        const char* id;
    } cases[] = {
        {"qUqP5cyxm6YcTAhz05Hph5gvu9M=", "qUqP5cyx"},
        {"+/+/ab/cd+efgh", "abcdefgh"},
        {"a+b/c", "abc"},
        {"", ""},
    };
    // Plus and slash are skipped and the first eight remaining characters are kept. Shorter input
    // gives a shorter id: "a+b/c" yields "abc", with no padding.
    for (const Case& c : cases) EXPECT_EQ(UniqueIdFromBase64(c.base64), c.id) << c.base64;
}

TEST(UniqueId, InputNamesTheProgramAndTemporaryFolderAndIsStable) {
    test::TempHome home;
    std::string a = UniqueIdInput("/opt/demo/Setup");
    // Equal input must give equal text within one environment, while another program path must
    // change it.
    EXPECT_EQ(a, UniqueIdInput("/opt/demo/Setup"));
    EXPECT_NE(a.find(home.Root() + "/tmp/"), std::string::npos);
    EXPECT_NE(a.find("/opt/demo/Setup"), std::string::npos);
    EXPECT_NE(a, UniqueIdInput("/opt/demo/Other"));
}

}  // namespace
}  // namespace wf
