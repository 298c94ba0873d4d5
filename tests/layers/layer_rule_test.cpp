// The layer rule kept by a test: the program's sources, and the checker itself on small trees.
#include "layers/layer_rule.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_home.h"

namespace wf::test {
namespace {

namespace fs = std::filesystem;

// The layers of src/, lowest first. tools/ and bench/ sit above all of them and may include
// anything; they are not under src/, so they are not read.
const LayerOrder kProgramLayers = {
    "platform",
    "util",
    "res",
    "app",
    "list",
    // The transfer job reaches its protocol client only through engine/protocol_client.h.
    "engine",
    "protocols",
    // The face's logic, below the window that drives it and the views that draw it.
    "ui/face",
    "ui",
    // The back ends; the logic in ui/ never includes them.
    "ui/term | ui/gtk | ui/win32",
    // The entry point installs the back end.
    "main.cpp",
};

// Where the program includes the system's headers: the platform layer's implementations and the
// back ends.
const std::vector<std::string> kSystemFolders = {"platform/posix", "platform/win32", "ui/gtk",
                                                 "ui/term/posix", "ui/term/win32", "ui/win32"};

std::string Messages(const LayerReport& report) {
    std::string all;
    for (const LayerViolation& v : report.violations) all += v.message + "\n";
    return all;
}

TEST(LayerRule, TheProgramKeepsIt) {
    const LayerReport report = CheckLayers(std::string(WF_SOURCE_DIR) + "/src", kProgramLayers);
    // A checker that read nothing would pass as well.
    EXPECT_GT(report.files, 100);
    EXPECT_GT(report.includes, 500);
    EXPECT_TRUE(report.violations.empty()) << Messages(report);
}

TEST(SystemHeaders, OnlyThePlatformLayersImplementationsAndTheBackEndsIncludeThem) {
    const LayerReport report = CheckSystemHeaders(std::string(WF_SOURCE_DIR) + "/src", {kSystemFolders, {}});
    EXPECT_GT(report.files, 100);
    EXPECT_GT(report.includes, 40);  // platform/posix alone has that many
    EXPECT_TRUE(report.violations.empty()) << Messages(report);
}

TEST(SystemHeaders, WhatCountsAsOneTable) {
    struct Case {
        const char* name;
        bool system;
    } cases[] = {
        {"unistd.h", true},  {"sys/stat.h", true}, {"netinet/in.h", true},   {"linux/netlink.h", true},
        {"windows.h", true}, {"Windows.h", true},  {"WS2tcpip.h", true},     {"wincred.h", true},
        {"shlobj.h", true},  {"process.h", true},  {"cstdio", false},        {"string.h", false},
        {"errno.h", false},  {"csignal", false},   {"openssl/evp.h", false}, {"gtk/gtk.h", false},
        {"window.h", false},  // ours, platform/window.h, is named with its folder
    };
    for (const Case& c : cases) EXPECT_EQ(IsSystemHeader(c.name), c.system) << c.name;
}

// A small tree of its own in a temporary folder.
class LayerTree : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* header : {"platform/p.h", "util/u.h", "engine/y.h", "protocols/http/c.h", "ui/v.h",
                                   "ui/term/t.h", "ui/gtk/g.h"})
            Write(header, "#pragma once\n");
    }
    void Write(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(Root() + path).parent_path());
        std::ofstream(Root() + path) << text;
    }
    std::string Root() const { return m_home.Root() + "/src/"; }
    // A fresh copy of the base tree in home with one file added; its root.
    std::string CopyWith(const TempHome& home, const std::string& file, const std::string& text) const {
        const std::string root = home.Root() + "/src/";
        fs::copy(Root(), root, fs::copy_options::recursive);
        fs::create_directories(fs::path(root + file).parent_path());
        std::ofstream(root + file) << text;
        return root;
    }
    LayerReport Check(const LayerOrder& order = kProgramLayers) { return CheckLayers(Root(), order); }

    TempHome m_home;
};

TEST_F(LayerTree, APlantedIncludeOfAHigherLayerIsFoundWithItsFileAndLine) {
    Write("util/x.cpp", "#include \"util/u.h\"\n\n#include \"engine/y.h\"\n");
    const LayerReport report = Check();
    ASSERT_EQ(report.violations.size(), 1u) << Messages(report);
    const LayerViolation& v = report.violations[0];
    EXPECT_EQ(v.file, "util/x.cpp");
    EXPECT_EQ(v.line, 3);
    EXPECT_EQ(v.include, "engine/y.h");
    EXPECT_EQ(v.message, "util/x.cpp:3: includes engine/y.h (engine, above util)");
}

TEST_F(LayerTree, RulesTable) {
    // A layer of two folders, as engine and protocols were before the protocol seam.
    const LayerOrder joined = {
        "platform", "util", "res", "app", "list", "engine + protocols", "ui", "ui/term | ui/gtk | ui/face",
        "main.cpp"};
    struct Case {
        const char* file;
        const char* text;
        bool joinedOrder;
        int violations;
    } cases[] = {
        {"ui/term/a.cpp", "#include \"ui/v.h\"\n#include \"platform/p.h\"\n", false, 0},  // downwards
        {"ui/w.cpp", "#include \"ui/term/t.h\"\n", false, 1},             // the logic naming a back end
        {"ui/term/a.cpp", "#include \"ui/gtk/g.h\"\n", false, 1},         // one back end in another
        {"main.cpp", "#include \"ui/term/t.h\"\n", false, 0},             // the entry point installs it
        {"engine/a.cpp", "#include \"protocols/http/c.h\"\n", true, 0},   // one layer when joined...
        {"engine/a.cpp", "#include \"protocols/http/c.h\"\n", false, 1},  // ...not once they split
        {"protocols/http/a.cpp", "#include \"engine/y.h\"\n", false, 0},
        {"util/a.cpp", "#include <engine/y.h>\n", false, 1},  // the other spelling counts too
        {"util/a.cpp", "#  include   \"engine/y.h\"  // spaced\n", false, 1},
        {"util/a.cpp", "#include \"u.h\"\n", false, 0},  // next to the includer
        {"ui/term/a.cpp", "#include \"t.h\"\n#include \"../v.h\"\n", false, 0},
        {"util/a.cpp", "#include \"../engine/y.h\"\n", false, 1},  // a way round is still upwards
        {"util/a.cpp", "#include <list>\n#include \"gtest/gtest.h\"\n", false, 0},  // not the root's
        {"app/a.h", "#pragma once\n#include \"list/none.h\"\n", false, 0},  // no such file: the build says so
        {"net/a.cpp", "#include \"util/u.h\"\n", false, 1},  // a folder the order does not know
    };
    for (const Case& c : cases) {
        // Each case adds its one file to a fresh copy of the base headers.
        TempHome home;
        const LayerReport report =
            CheckLayers(CopyWith(home, c.file, c.text), c.joinedOrder ? joined : kProgramLayers);
        EXPECT_EQ(static_cast<int>(report.violations.size()), c.violations)
            << c.file << ": " << c.text << Messages(report);
    }
}

TEST_F(LayerTree, SystemHeadersTable) {
    struct Case {
        const char* file;
        const char* text;
        int violations;
        bool inMove = false;  // the file is listed as one still to be moved
    } cases[] = {
        {"engine/a.cpp", "#include <sys/stat.h>\n", 1},
        {"platform/posix/a.cpp", "#include <unistd.h>\n#include <sys/epoll.h>\n", 0},
        {"platform/win32/a.cpp", "#include <Windows.h>\n", 0},
        {"platform/a.h", "#pragma once\n#include <winsock2.h>\n", 1},  // a public header of the layer
        {"ui/gtk/a.cpp", "#include <dlfcn.h>\n", 0},
        {"ui/term/a.cpp", "#include <termios.h>\n", 1},  // the back end's logic, outside its posix/
        {"ui/term/posix/a.cpp", "#include <termios.h>\n", 0},
        {"util/a.cpp", "#include <cstdio>\n#include <string.h>\n#include <errno.h>\n", 0},
        {"util/a.cpp", "#  include   <netinet/in.h>  // spaced\n", 1},
        {"util/a.cpp", "#include \"sys/stat.h\"\n", 1},  // quoted, and not one of ours
        {"util/a.cpp", "#include \"p.h\"\n", 0},
        {"engine/old.cpp", "#include <fcntl.h>\n", 0, true},  // still in its move
        {"engine/old.cpp", "#include <cstdio>\n", 1, true},   // moved: its entry is to go
        {"engine/b.cpp", "#include \"util/u.h\"\n#include <spawn.h>\n#include <signal.h>\n", 2},
    };
    Write("util/p.h", "#pragma once\n");
    for (const Case& c : cases) {
        TempHome home;
        const std::vector<std::string> listed =
            c.inMove ? std::vector<std::string>{c.file} : std::vector<std::string>{};
        const LayerReport report =
            CheckSystemHeaders(CopyWith(home, c.file, c.text), {kSystemFolders, listed});
        EXPECT_EQ(static_cast<int>(report.violations.size()), c.violations)
            << c.file << ": " << c.text << Messages(report);
    }
}

TEST_F(LayerTree, ASystemHeaderIsReportedWithItsFileAndLine) {
    Write("list/x.cpp", "#include \"util/u.h\"\n#include <dirent.h>\n");
    const LayerReport report = CheckSystemHeaders(Root(), {kSystemFolders, {}});
    ASSERT_EQ(report.violations.size(), 1u) << Messages(report);
    EXPECT_EQ(
        report.violations[0].message,
        "list/x.cpp:2: includes the system header <dirent.h> outside the platform layer's implementations");
}

TEST(LayerRule, AnOrderLineWithAnEmptyFolderIsRefused) {
    TempHome home;
    EXPECT_THROW(CheckLayers(home.Root(), {"platform", "ui | "}), std::invalid_argument);
    EXPECT_THROW(CheckLayers(home.Root(), {"engine + "}), std::invalid_argument);
}

}  // namespace
}  // namespace wf::test
