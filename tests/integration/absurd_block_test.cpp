// Data blocks from outside are input: absurd values in them (huge counts and sizes, repeated keys
// and sections, deep XML, NUL bytes, broken UTF-8, a save folder that is no full path) give a run
// that ends on its own, with a clear message where something was put right, and never a crash, a
// hang, or files and folders made relative to the current directory.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>

#include "support/fault_server.h"
#include "support/files.h"
#include "support/run_process.h"
#include "support/temp_home.h"

namespace wf {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::ReadText;
using test::WriteText;

struct AbsurdCase {
    const char* what;
    std::string tote;          // lines added to [Tote]
    std::string item;          // lines added to [0000]
    std::string tail;          // text after the block's sections
    bool xml = false;          // the whole block is `tail`, XML
    bool keepDefPath = false;  // the case sets DefPath itself
    std::string message;       // a text the run must print ("" for none)
    bool fetched = true;       // the file arrives whole in the save folder
    std::string fetchedAt;     // or there, below the home folder
};

// Test names and failure messages show the case by its name, not its bytes.
void PrintTo(const AbsurdCase& c, std::ostream* os) {
    *os << c.what;
}

class AbsurdBlock : public ::testing::TestWithParam<AbsurdCase> {};

TEST_P(AbsurdBlock, GivesARunThatEndsWithoutCrashOrStrayFolders) {
    const AbsurdCase& c = GetParam();
    test::TempHome home;
    std::string content(1000, 'z');
    test::FaultServer server;
    server.SetContent(content);
    const std::string saved = home.Root() + "/saved";
    const std::string url = server.Url("/file.bin");
    std::string block;
    if (c.xml) {
        block = c.tail;
        for (size_t at; (at = block.find("URL_HERE")) != std::string::npos;) block.replace(at, 8, url);
    } else {
        block = "[Tote]\nBuilt=2026/05/06 07:08:09\nName=Absurd\nNoPrompt=1\n" +
                (c.keepDefPath ? "" : "DefPath=" + saved + "/\n") + c.tote + "[0000]\nURL=" + url + "\n" +
                c.item + c.tail;
    }
    WriteText(home.Root() + "/block", block);
    const std::string prog = home.Root() + "/Absurd";
    auto built = test::RunProcess({test::kBuilder, test::kProgram, home.Root() + "/block", prog});
    ASSERT_EQ(built.status, 0) << built.err;

    // Run from an empty folder of its own: nothing may appear in it.
    const std::string cwd = home.Root() + "/cwd";
    fs::create_directories(cwd);
    auto r = test::RunProcess({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\"", cwd, prog}, "", 60000);
    SCOPED_TRACE(std::string(c.what) + "\nstderr:\n" + r.err.substr(0, 4000));
    EXPECT_GE(r.status, 0) << "hung";
    EXPECT_LE(r.status, 2) << "crashed";
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos);
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(cwd)) << fs::directory_iterator(cwd)->path();
    if (!c.message.empty()) EXPECT_NE(r.err.find(c.message), std::string::npos);
    if (!c.fetchedAt.empty()) {
        EXPECT_EQ(r.status, 0);
        std::string files;
        for (const auto& e : fs::recursive_directory_iterator(home.Root()))
            if (e.is_regular_file()) files += e.path().string() + "\n";
        EXPECT_EQ(ReadText(home.Home() + c.fetchedAt), content) << c.fetchedAt << "\n" << files;
        EXPECT_FALSE(fs::exists(home.Root() + "/../file.bin"));
    }
    if (c.fetched) {
        const std::string where = c.keepDefPath ? home.Home() + "/Documents/Downloads" : saved;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(ReadText(where + "/file.bin"), content) << where;
    }
}

std::string Repeated(const std::string& unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
}

const char kNotFull[] = "is not a full path";

INSTANTIATE_TEST_SUITE_P(
    Cases, AbsurdBlock,
    ::testing::Values(
        AbsurdCase{"huge counts",
                   "TotalFiles=99999999999999999999\nTotalSize=-99999999999999999999\n"
                   "Connections=2147483647\nAccelerate=1\nSpeedLimitKPS=99999999999\n"
                   "Debug=-7\n",
                   "", "", false, false, "", true},
        AbsurdCase{"huge size", "", "Size=99999999999999999999\n", "", false, false, "", false},
        AbsurdCase{"negative size", "", "Size=-5\nStart=-9\n", "", false, false, "", true},
        AbsurdCase{"huge segment values", "",
                   "Seg=99999\nSegNum=-4\nSegDone=" + std::string(5000, 'n') +
                       "\nSegSize=-1\nSegStart3=-99999999999999999999\nCS9999999999=ff\n",
                   "", false, false, "", true},
        // A map without a size has no cut: every segment would end at byte 0 and an empty file
        // would pass for done. It is fetched as one stream.
        AbsurdCase{"segmented without a size", "", "Seg=1\nSegDone=nnnn\nSegSize=0\n", "", false, false, "", true},
        AbsurdCase{"repeated keys and sections", "Name=One\nName=Two\n", "URL=http://127.0.0.1:1/bad\n",
                   "[0000]\nDesc=again\n[Tote]\nNoPrompt=1\n", false, false, "", false},
        AbsurdCase{"many sections", "", "",
                   [] {
                       std::string s;
                       for (int i = 1; i < 20000; ++i) s += "[" + std::to_string(i) + "]\nURL=\nSize=1\n";
                       return s;
                   }(),
                   false, false, "", true},
        AbsurdCase{"NUL bytes and broken UTF-8", "Name=A\xff\xfe\xc3 name\n",
                   "Desc=with a \0 NUL and \xed\xa0\x80 bytes\nReferer=\x01\x02\n"s, "", false, false, "",
                   true},
        AbsurdCase{"a very long line", "", "Desc=" + std::string(2'000'000, 'd') + "\n", "", false, false, "",
                   true},
        AbsurdCase{"deep XML", "", "",
                   "<?xml version=\"1.0\"?>\n<Tote><Built>2026/05/06</Built><NoPrompt>1</NoPrompt>" +
                       Repeated("<a>", 100000) + Repeated("</a>", 100000) + "</Tote>\n",
                   true, true, "", false},
        AbsurdCase{"relative DefPath", "DefPath=dl/here/\n", "", "", false, true, kNotFull, true},
        AbsurdCase{"Windows DefPath", "DefPath=D:\\Downloads\\\n", "", "", false, true, kNotFull, true},
        AbsurdCase{"blank DefPath", "DefPath=   \n", "", "", false, true, "", true},
        AbsurdCase{"relative File", "", "File=sub/dir/file.bin\n", "", false, false, "", false,
                   "/Downloads/sub/dir/file.bin"},
        AbsurdCase{"dot-dot File", "", "File=../../file.bin\n", "", false, false, "", false,
                   "/Downloads/file.bin"},
        AbsurdCase{"empty DefPath", "DefPath=\n", "", "", false, true, "", true}),
    [](const ::testing::TestParamInfo<AbsurdCase>& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

}  // namespace
}  // namespace wf
