// A finished run's last words: what was fetched, where it is, and this run's bytes and time.
#include <gtest/gtest.h>

#include "ui/run_summary.h"

#include "list/download_list.h"
#include "support/temp_home.h"
#include "ui/progress_text.h"
#include "util/text.h"

namespace wf {
namespace {

TEST(RunSummaryText, NamesTheFilesTheirFolderAndThisRunsSpeed) {
    struct Case {
        const char* what;
        RunSummary summary;
        const char* text;
    } cases[] = {
        {"one file", {{{"/home/u/Saved/big.bin", 3'000'000}}, 3'000'000, 12'000},
         "Done: big.bin, 2.9~MB, saved in /home/u/Saved\nThis run: 2.9~MB in 0:00:12, 244.1~KB/s on average.\n"},
        {"two files, one resumed from an earlier run",
         {{{"/d/one.txt", 9}, {"/d/a-longer-name.iso", 2'000'000'000}}, 1'048'576, 2'000},
         "Done: 2 files, 1.86~GB, saved in /d\n  one.txt            9~bytes\n  a-longer-name.iso  1.86~GB\n"
         "This run: 1.0~MB in 0:00:02, 512.0~KB/s on average.\n"},
        {"two folders", {{{"/a/x", 1}, {"/b/y", 1024}}, 0, 400},
         "Done: 2 files, 1.0~KB\n  /a/x  1~byte\n  /b/y  1.0~KB\nThis run: 0~bytes in 0:00:00.\n"},
        {"nothing done", {{}, 0, 0}, ""},
    };
    // '~' stands for the no-break space that holds each figure's number and unit together.
    for (const Case& c : cases)
        EXPECT_EQ(RunSummaryText(c.summary), ReplaceAll(c.text, "~", kNoBreakSpace)) << c.what;
}

// The summary counts this run's bytes only and names the time the window's finished line names.
TEST(RunStart, CountsThisRunsBytesInTheWindowsTime) {
    test::TempHome home;
    DownloadList list(home.Root() + "/list.data");
    list.CreateItems();
    const struct {
        int64_t size, before;
        bool finishedBefore;
    } items[] = {{5000, 1000, false}, {3000, 0, false}, {7000, 7000, true}};
    for (int slot = 0; slot < 3; ++slot) {
        DownloadItem& item = *list.Item(slot);
        item.SetURL("http://h.example/f" + std::to_string(slot));
        item.SetFile(home.Root() + "/f" + std::to_string(slot));
        item.SetSize(items[slot].size);
        item.SetDoneCount(items[slot].before);
        item.SetFinished(items[slot].finishedBefore);
    }
    const CRunStart started(list);
    for (int slot = 0; slot < 2; ++slot) {
        list.Item(slot)->SetDoneCount(items[slot].size);
        list.Item(slot)->SetFinished(true);
    }
    const RunSummary s = started.Summary(list, 53);
    EXPECT_EQ(s.files.size(), 3u);
    EXPECT_EQ(s.bytesThisRun, 7000);
    const std::string text = RunSummaryText(s);
    const std::string line = FinishedSummary({{home.Root() + "/f0", 5000}, {home.Root() + "/f1", 3000}}, 53);
    EXPECT_NE(text.find(" in 0:00:53,"), std::string::npos) << text;
    EXPECT_EQ(line.substr(line.size() - 11), " in 0:00:53") << line;
}

}  // namespace
}  // namespace wf
