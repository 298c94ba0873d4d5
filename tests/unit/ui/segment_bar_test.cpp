#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/term/term_download_view.h"
#include "ui/view.h"

namespace wf {
namespace {

std::vector<SegmentCell> Cells(const std::string& marks) {
    std::vector<SegmentCell> cells;
    for (char c : marks) cells.push_back(static_cast<SegmentCell>(c));
    return cells;
}

TEST(SegmentBarText, OneCharacterPerGroupOfSegments) {
    struct Case {
        const char* marks;  // 'd' done, 'a' in progress, 'n' waiting
        size_t width;
        const char* bar;
    };
    const Case cases[] = {
        {"", 40, ""},
        {"dan", 40, "#>."},
        {"ddddnnnn", 4, "##.."},
        // A group is done only when all of it is; one connection in it shows it in progress.
        {"ddndnnan", 4, "#..>"},
        {"dddddn", 3, "##."},
        {"ddd", 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(SegmentBarText(Cells(c.marks), c.width), c.bar) << c.marks;
    // Five hundred segments never make more than the width.
    EXPECT_EQ(SegmentBarText(std::vector<SegmentCell>(500, SegmentCell::Undone)).size(), 40u);
}

}  // namespace
}  // namespace wf
