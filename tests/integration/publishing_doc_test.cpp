// The publisher's guide stays true: every example block of docs/PUBLISHING.md is built with the
// builder command the guide gives beside it and downloads its files from nginx on 127.0.0.1, the
// example hosts standing for it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/peers.h"
#include "support/run_process.h"
#include "support/temp_home.h"

namespace wf {
namespace {

namespace fs = std::filesystem;

struct Fenced {
    std::string kind;  // the fence's info string: "ini", "sh", "html"
    std::string text;
};

std::vector<Fenced> FencedBlocks(const std::string& markdown) {
    std::vector<Fenced> blocks;
    std::istringstream in(markdown);
    std::string line;
    Fenced* open = nullptr;
    while (std::getline(in, line)) {
        if (line.rfind("```", 0) == 0) {
            if (open) {
                open = nullptr;
            } else {
                blocks.push_back({line.substr(3), ""});
                open = &blocks.back();
            }
        } else if (open) {
            open->text += line + "\n";
        }
    }
    return blocks;
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

// What the guide's files hold: the first example's MD5 is that of these bytes.
std::string Content(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

// The value of Key= in a block's text, "" when not there.
std::string KeyValue(const std::string& block, const std::string& key) {
    std::istringstream in(block);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

fs::path FindFile(const std::string& under, const std::string& name) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(under, ec); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file() && it->path().filename() == name) return it->path();
    return {};
}

TEST(PublishingGuide, EveryExampleBuildsAndDownloads) {
    const std::vector<Fenced> blocks = FencedBlocks(test::ReadText(std::string(WF_SOURCE_DIR) + "/docs/PUBLISHING.md"));
    test::NginxOptions options;
    // The file with a mirror comes slowly enough that its other connections start before it ends.
    options.extraConfig = "    location ~ toolbox { limit_rate 1m; }\n";
    test::NginxServer web(options);
    if (!web.Start()) {
        if (web.Missing()) GTEST_SKIP() << web.Problem();
        FAIL() << web.Problem() << "\n" << web.Logs();
    }
    const std::string host = web.Url("");
    int examples = 0;
    for (size_t b = 0; b + 1 < blocks.size(); ++b) {
        if (blocks[b].kind != "ini" || blocks[b + 1].kind != "sh") continue;
        ++examples;
        const std::string block = blocks[b].text;
        const std::vector<std::string> build = Words(blocks[b + 1].text);
        SCOPED_TRACE(KeyValue(block, "Name"));
        ASSERT_GE(build.size(), 4u);
        ASSERT_EQ(build[0], "wayfetch-build");
        test::TempHome home;
        home.Unset("DISPLAY");
        home.Unset("WAYLAND_DISPLAY");
        home.Set("WAYFETCH_UI", "terminal");

        // Every file the block names, served where its example host stands; its size as given.
        std::vector<std::pair<std::string, std::string>> files;  // name, content
        for (int slot = 0; slot <= 100; ++slot) {
            char section[16];
            std::snprintf(section, sizeof section, "[%04d]", slot);
            const size_t at = block.find(section);
            if (at == std::string::npos) continue;
            const std::string rest = block.substr(at + 6, block.find("\n[", at + 1) - at - 6);
            const std::string url = KeyValue(rest, "URL");
            const std::string size = KeyValue(rest, "Size");
            const std::string path = url.substr(url.find("/files/"));
            const std::string content = Content(size.empty() ? 4000000 + 1000 * slot : std::stoul(size));
            for (const std::string& where : {web.Root() + path, web.Root() + "/mirror" + path}) {
                fs::create_directories(fs::path(where).parent_path());
                test::WriteText(where, content);
            }
            files.push_back({path.substr(7), content});
        }
        ASSERT_FALSE(files.empty());
        std::string served = Replaced(block, "https://downloads.example.com/", host + "/");
        served = Replaced(served, "https://mirror.example.net/", host + "/mirror/");
        test::WriteText(home.Root() + "/" + build[2], served);

        std::vector<std::string> argv = {test::kBuilder, test::kProgram, home.Root() + "/" + build[2],
                                         home.Root() + "/" + build[3]};
        for (size_t i = 4; i < build.size(); ++i) {
            std::string word = build[i];
            // --pieces SECTION=dist/NAME: the local copy is the served file of that name.
            if (i > 4 && build[i - 1] == "--pieces") {
                const size_t slash = word.rfind('/');
                word = word.substr(0, word.find('=') + 1) + web.Root() + "/files/" + word.substr(slash + 1);
            }
            argv.push_back(word);
        }
        auto built = test::RunProcess(argv);
        ASSERT_EQ(built.status, 0) << built.err;

        // A script: an empty line takes the proposed folder where the save page asks for one.
        auto run = test::RunProcess({home.Root() + "/" + build[3]}, "\n\n\n", 120000);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("Done: "), std::string::npos) << run.err;
        for (const auto& [name, content] : files) {
            const fs::path got = FindFile(home.Home(), name);
            ASSERT_FALSE(got.empty()) << name << " not saved\n" << run.err;
            EXPECT_EQ(test::ReadText(got.string()), content) << got;
        }
        if (block.find("Alt0=") != std::string::npos) {
            // The mirror was used beside the main server (nginx writes each request as it ends).
            EXPECT_NE(test::ReadText(web.Dir() + "/access.log").find("GET /mirror/files/"), std::string::npos)
                << test::ReadText(web.Dir() + "/access.log");
        }
    }
    EXPECT_EQ(examples, 3);
}

}  // namespace
}  // namespace wf
