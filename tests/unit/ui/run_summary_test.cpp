// A finished run's last words: what was fetched, where it is, and this run's bytes and time.
#include <gtest/gtest.h>

#include "ui/run_summary.h"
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

}  // namespace
}  // namespace wf
