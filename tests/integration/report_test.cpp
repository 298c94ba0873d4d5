// A builder-made program run with "/REPORT", and builder blocks round-tripping through the list.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/data_block.h"
#include "list/download_list.h"
#include "list/list_saver.h"
#include "support/files.h"
#include "support/run_process.h"
#include "support/temp_home.h"

namespace wf {
namespace {

using test::ReadText;
using test::WriteText;

using test::kBuilder;
using test::kProgram;

const char* kBlock =
    "[Branded]\nAppName=Report Tote\n[Tote]\nName=Reports\nTotalFiles=3\n"
    "[0003]\nURL=http://127.0.0.1:9/files/third.zip\nDesc=Third file\nSize=2,048\n"
    "[0000]\nURL=http://127.0.0.1:9/files/first.bin\nDesc=First file\nSize=1000\nStart=0\n"
    "[0001]\nURL=http://127.0.0.1:9/files/second%20one.txt\nDesc=Second\n"
    "Alt0=http://127.0.0.1:9/mirror/second%20one.txt\nHasAlts=1\n";

std::string BuildProgram(test::TempHome& home, const std::string& name, const std::vector<std::string>& extra = {}) {
    WriteText(home.Root() + "/block.ini", kBlock);
    std::vector<std::string> argv = {kBuilder, kProgram, home.Root() + "/block.ini", home.Root() + "/" + name};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto r = test::RunProcess(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return home.Root() + "/" + name;
}

TEST(Report, ListsEveryFileSectionInSlotOrder) {
    test::TempHome home;
    auto r = test::RunProcess({BuildProgram(home, "ReportTote"), "/report"});
    ASSERT_EQ(r.status, 0) << r.err;
    // A fresh start may begin the second file from its alternate.
    std::string out = r.out;
    if (size_t m = out.find("/mirror/second"); m != std::string::npos) out.replace(m, 7, "/files");
    EXPECT_EQ(out,
              "Files To Be Downloaded:\n"
              "URL: http://127.0.0.1:9/files/first.bin\n   Name:\tFirst file\n   File:\t\n   Size:\t1000\n"
              "   Done:\t0%\n"
              "URL: http://127.0.0.1:9/files/second%20one.txt\n   Name:\tSecond\n   File:\t\n   Size:\t0\n"
              "   Done:\t0%\n"
              "URL: http://127.0.0.1:9/files/third.zip\n   Name:\tThird file\n   File:\t\n   Size:\t2048\n"
              "   Done:\t0%\n");
}

TEST(Report, HiddenUrlsShowOnlyTheFileName) {
    test::TempHome home;
    std::string prog = BuildProgram(home, "HiddenTote", {"--hide-urls"});
    std::string image = ReadText(prog);
    EXPECT_EQ(image.find("127.0.0.1:9"), std::string::npos) << "a URL is readable in the built program";
    auto r = test::RunProcess({prog, "/REPORT"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("URL: .../first.bin\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("URL: .../second one.txt\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("127.0.0.1"), std::string::npos) << r.out;
}

// A finished file is in the report with its done text, also when nothing is left to fetch: the
// report is not the "nothing to do" path, and it cleans nothing up.
TEST(Report, FinishedFilesAreListedToo) {
    test::TempHome home;
    struct Case {
        const char* name;
        const char* block;
        const char* expected;
    } cases[] = {
        {"OneOfTwoDone",
         "[Tote]\nName=Half\n[0000]\nURL=http://127.0.0.1:9/a.bin\nDesc=A\nSize=10\nFinished=1\nPct=100%\n"
         "[0001]\nURL=http://127.0.0.1:9/b.bin\nDesc=B\nSize=20\n",
         "Files To Be Downloaded:\n"
         "URL: http://127.0.0.1:9/a.bin\n   Name:\tA\n   File:\t\n   Size:\t10\n   Done:\t100%\n"
         "URL: http://127.0.0.1:9/b.bin\n   Name:\tB\n   File:\t\n   Size:\t20\n   Done:\t0%\n"},
        {"AllDone",
         "[Tote]\nName=Whole\n[0000]\nURL=http://127.0.0.1:9/a.bin\nDesc=A\nSize=10\nFinished=1\nPct=100%\n",
         "Files To Be Downloaded:\n"
         "URL: http://127.0.0.1:9/a.bin\n   Name:\tA\n   File:\t\n   Size:\t10\n   Done:\t100%\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(home.Root() + "/" + c.name + ".ini", c.block);
        const std::string prog = home.Root() + "/" + c.name;
        ASSERT_EQ(test::RunProcess({kBuilder, kProgram, home.Root() + "/" + c.name + ".ini", prog}).status, 0);
        auto r = test::RunProcess({prog, "/REPORT"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.expected) << r.err;
        EXPECT_EQ(r.err.find("Didn't find any files remaining"), std::string::npos) << r.err;
    }
}

TEST(Report, AListWithNothingLeftSaysSo) {
    test::TempHome home;
    WriteText(home.Root() + "/empty.ini", "[Tote]\nName=Nothing\n");
    ASSERT_EQ(test::RunProcess({kBuilder, kProgram, home.Root() + "/empty.ini", home.Root() + "/Empty"}).status, 0);
    auto r = test::RunProcess({home.Root() + "/Empty", "/REPORT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Didn't find any files remaining to do!  WayfetchTote is finished!"), std::string::npos)
        << r.err;
}

// Help names the program, its download and its options, and starts nothing: no state folder, no
// launcher, no download.
TEST(Help, NamesTheDownloadAndTheOptionsAndStartsNothing) {
    test::TempHome home;
    const std::string prog = BuildProgram(home, "HelpTote");
    for (const char* ask : {"--help", "-h", " \"--help\" "}) {
        SCOPED_TRACE(ask);
        auto r = test::RunProcess({prog, ask});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("HelpTote is a download assistant"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Download: Reports (Report Tote), 3 files."), std::string::npos) << r.out;
        for (const char* option : {"/REPORT ", "/DEBUG ", "--help, -h "})
            EXPECT_NE(r.out.find(option), std::string::npos) << option << "\n" << r.out;
    }
    EXPECT_TRUE(std::filesystem::is_empty(home.Home())) << "help wrote into the home folder";

    // A copy without a block says it has nothing to download, and still ends well.
    auto bare = test::RunProcess({kProgram, "--help"});
    EXPECT_EQ(bare.status, 0) << bare.err;
    EXPECT_NE(bare.out.find("carries no data block"), std::string::npos) << bare.out;
}

// A block the builder wrote loads, is saved, and loads again to the same items.
TEST(ListRoundTrip, BuilderBlocksSurviveSaveAndLoad) {
    for (bool hide : {false, true}) {
        SCOPED_TRACE(hide ? "hidden URLs" : "plain URLs");
        test::TempHome home;
        WriteText(home.Root() + "/piece.bin", std::string(3'000'000, 'x'));
        std::vector<std::string> extra = {"--pieces", "0000=" + home.Root() + "/piece.bin"};
        if (hide) extra.push_back("--hide-urls");
        std::string prog = BuildProgram(home, "RoundTrip", extra);
        std::string image = ReadText(prog);
        BlockSpan span = FindDataBlock(image);
        ASSERT_TRUE(span.found);
        std::string listPath = home.Root() + "/RoundTrip.data";
        WriteText(listPath, image.substr(span.begin, span.end - span.begin));

        DownloadList first(listPath);
        first.CreateItems();
        ASSERT_TRUE(first.LoadList());
        EXPECT_EQ(first.HideUrls(), hide);
        ASSERT_NE(first.Item(0), nullptr);
        EXPECT_EQ(first.Item(0)->Url(), "http://127.0.0.1:9/files/first.bin");
        EXPECT_EQ(first.Item(1)->RawAltUrl(0), "http://127.0.0.1:9/mirror/second%20one.txt");
        std::vector<std::string> bodies;
        for (int slot = 0; slot < 100; ++slot) bodies.push_back(first.SectionBody(slot));
        EXPECT_NE(bodies[0].find("SegDone=" + std::string(15, 'n')), std::string::npos) << bodies[0];

        CListSaver saver(first);
        ASSERT_TRUE(saver.SaveList());
        std::string saved = ReadText(listPath);
        EXPECT_EQ(saved.find("127.0.0.1") == std::string::npos, hide) << saved;

        DownloadList second(listPath);
        second.CreateItems();
        ASSERT_TRUE(second.LoadList());
        EXPECT_EQ(second.HideUrls(), hide);
        for (int slot = 0; slot < 100; ++slot)
            EXPECT_EQ(second.SectionBody(slot), bodies[slot]) << slot;
        for (int slot = 0; slot < 100; ++slot) {
            const DownloadItem* a = first.Item(slot);
            const DownloadItem* b = second.Item(slot);
            EXPECT_EQ(a ? a->Url() : "", b ? b->Url() : "") << slot;
        }
        // Saving again gives the same text, byte for byte (scrambling is deterministic).
        CListSaver again(second);
        ASSERT_TRUE(again.SaveList());
        EXPECT_EQ(ReadText(listPath), saved);
    }
}

}  // namespace
}  // namespace wf
