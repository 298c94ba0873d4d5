// The windows' templates in dialog units, the face size's bounds and the segment bar's shapes.
#include "ui/window_layout.h"

#include <gtest/gtest.h>

#include "ui/download_window.h"
#include "ui/segment_geometry.h"

namespace wf {
namespace {

// The comparisons are strict, so controls that only share an edge do not overlap. With a at x 0
// and width 10 and b at x 10, b.x < a.x + a.w is 10 < 10 and fails.
bool Overlap(const ControlRect& a, const ControlRect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Edges may touch here: a rectangle counts as inside itself, and a control may end exactly on the
// border of its window.
bool Inside(const ControlRect& inner, const ControlRect& outer) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
           inner.y + inner.h <= outer.y + outer.h;
}

TEST(WindowLayout, EveryDownloadTemplateFitsItsRowsWithoutOverlap) {
    struct Case {
        int id;
        int width, height;
        bool picture, face, fileOf;
    } cases[] = {
        {129, 300, 196, true, false, false},  {166, 300, 105, true, false, false},
        {158, 208, 108, false, false, false}, {157, 208, 81, false, false, false},
        {159, 328, 206, false, true, false},  {161, 328, 206, false, true, true},
        {162, 324, 97, false, true, false},   {165, 300, 196, true, true, false},
        {167, 416, 204, true, true, false},   {168, 376, 252, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const WindowTemplate t = DownloadTemplate(c.id);
        EXPECT_EQ(t.width, c.width);
        EXPECT_EQ(t.height, c.height);
        // The three flags are checked in both directions: a control marked false has to be missing
        // from the template, not merely go unused.
        EXPECT_EQ(t.Find(1028) != nullptr, c.picture);
        EXPECT_EQ(t.Find(1022) != nullptr, c.face);
        EXPECT_EQ(t.Find(kDlgFileOf) != nullptr, c.fileOf);
        for (ControlId id : {kDlgTopLine, kDlgProgress, kDlgTimeLine, kDlgPercent, kDlgSegments, kDlgPause,
                             kDlgCancel, kDlgOptions})
            EXPECT_NE(t.Find(id), nullptr) << id;
        // The window's own area is put into a ControlRect at 0, 0 so that Inside can check every
        // control against it. Its id and kind play no part in that.
        const ControlRect window{0, ControlKind::Group, 0, 0, t.width, t.height};
        const ControlRect* group = t.Find(1021);
        for (const ControlRect& a : t.controls) {
            EXPECT_TRUE(Inside(a, window)) << a.id;
            EXPECT_GT(a.w, 0) << a.id;
            EXPECT_GT(a.h, 0) << a.id;
            for (const ControlRect& b : t.controls) {
                // Elements are told apart by address, which works because both loops take
                // references into the same vector. The group is left out because it encloses other
                // controls and would overlap them by design.
                if (&a == &b || (group && (&a == group || &b == group))) continue;
                EXPECT_FALSE(Overlap(a, b)) << a.id << " and " << b.id;
            }
        }
        // Find's result is dereferenced unchecked, so a template with control 1021 must also hold
        // kDlgFileLine.
        if (group) EXPECT_TRUE(Inside(*t.Find(kDlgFileLine), *group));
    }
}

TEST(WindowLayout, TheFaceOnlyTemplateAndUnknownIds) {
    const WindowTemplate face = DownloadTemplate(169);
    // An assertion that ends the test, because the lines below read controls[0].
    ASSERT_EQ(face.controls.size(), 1u);
    EXPECT_EQ(face.controls[0].kind, ControlKind::Face);
    EXPECT_EQ(face.controls[0].w, face.width);
    EXPECT_EQ(face.controls[0].h, face.height);
    // An id without a template of its own gets the controls of 129.
    EXPECT_EQ(DownloadTemplate(4711).controls, DownloadTemplate(129).controls);
}

TEST(WindowLayout, DialogUnitsFollowTheFont) {
    EXPECT_EQ(DialogUnitsToPixelsX(300, 6), 450);  // 6 pixels a character: 1.5 a unit
    // Vertical units are eighths of the font height: 196 * 13 / 8 is 318.5 and rounds up to 319.
    // Horizontal units are quarters of the character width.
    EXPECT_EQ(DialogUnitsToPixelsY(196, 13), 319);
    EXPECT_EQ(DialogUnitsToPixelsX(300, 7), 525);
    EXPECT_EQ(DialogUnitsToPixelsY(0, 13), 0);
}

TEST(WindowLayout, AFaceSizeStaysOnTheScreenAndUsable) {
    struct Case {
        int w, h, areaW, areaH;
        PixelSize size;
    } cases[] = {
        {475, 300, 1280, 1024, {475, 300}},
        {0, 300, 1280, 1024, {}},  // no size asked: the template's
        {475, -1, 1280, 1024, {}},
        {5000, 40, 1280, 1024, {1280, 120}},  // too wide for the screen, too low to use
        {800, 600, 640, 480, {640, 480}},
        {100, 50, 0, 0, {200, 120}},       // the screen not known: the minimum still holds
        {800, 600, 150, 100, {200, 120}},  // a screen below the minimum: the minimum
    };
    // Width and height are limited separately, and the minimum of 200 x 120 wins over the screen:
    // 800 on a 150 pixel area comes out as 200. One side of zero or less voids both.
    for (const Case& c : cases)
        EXPECT_EQ(ClampFaceSize(c.w, c.h, c.areaW, c.areaH), c.size) << c.w << " x " << c.h;
}

TEST(SegmentGeometry, SpansCoverTheirCellsInsideTheFrame) {
    using C = SegmentCell;
    // The frame takes a pixel on each side, leaving 30 for three cells, 10 each. A span is one
    // pixel wider than its share and so reaches into the first column of the next cell. Undone
    // cells give no span.
    EXPECT_EQ(SegmentSpans(32, {C::Done, C::Active, C::Undone}),
              (std::vector<SegmentSpan>{{1, 11, C::Done}, {11, 11, C::Active}}));
    EXPECT_TRUE(SegmentSpans(2, {C::Done}).empty());  // no room inside the frame
    EXPECT_TRUE(SegmentSpans(100, {}).empty());
    // Many cells on few pixels: each still shows and none crosses the right frame.
    const std::vector<SegmentCell> many(500, C::Done);
    // Width 102 leaves columns 1 to 100 for 500 cells, so spans have to share pixels; 101 is the
    // right frame's column and the limit for x + w.
    const auto spans = SegmentSpans(102, many);
    ASSERT_EQ(spans.size(), 500u);
    for (const SegmentSpan& s : spans) {
        EXPECT_GE(s.w, 1);
        EXPECT_GE(s.x, 1);
        EXPECT_LE(s.x + s.w, 101);
    }
}

TEST(SegmentGeometry, TheBevelStaysInsideLowBars) {
    // The order counts, as rows lie on one another: the one at y 2 falls within the first, which
    // covers 1 to 3. The last two end at 12, exactly the bar's height.
    EXPECT_EQ(BevelRows(12), (std::vector<BevelRow>{{1, 3, 232, false},
                                                    {2, 1, 208, false},
                                                    {6, 4, 232, true},
                                                    {8, 4, 208, true},
                                                    {10, 2, 184, true}}));
    for (int height : {1, 2, 3, 4, 5, 6, 7}) {
        for (const BevelRow& row : BevelRows(height)) {
            EXPECT_GE(row.y, 0) << height;
            EXPECT_GT(row.h, 0) << height;
            EXPECT_LE(row.y + row.h, height) << height;
        }
    }
    EXPECT_TRUE(BevelRows(0).empty());
    // The first argument is the second one's share out of 255 and the third gets the rest: (232 *
    // 0 + 23 * 255) / 255 is 23. At 255 only the second remains.
    EXPECT_EQ(Blend(232, 0, 255), 23);
    EXPECT_EQ(Blend(255, 10, 200), 10);
}

// What both desktop back ends paint: nothing outside the bar at any size, each cell in its colour,
// and the line that marks where a connection works.
TEST(SegmentGeometry, ThePaintedBarStaysInsideItselfAndColoursEachCell) {
    using C = SegmentCell;
    const SegmentPalette palette = SegmentPaletteOf({0, 0, 200}, {240, 240, 240});
    EXPECT_EQ(palette.done, (SegmentRgb{0, 0, 200}));
    const std::vector<SegmentCell> cells{C::Done, C::Active, C::Failed, C::Undone};
    for (int width : {1, 2, 3, 10, 41}) {
        for (int height : {1, 2, 3, 8}) {
            PaintSegmentBar(width, height, cells, palette, [&](SegmentRgb, int x, int y, int w, int h) {
                EXPECT_GE(x, 0) << width << "x" << height;
                EXPECT_GE(y, 0) << width << "x" << height;
                EXPECT_GT(w, 0) << width << "x" << height;
                EXPECT_GT(h, 0) << width << "x" << height;
                EXPECT_LE(x + w, width) << width << "x" << height;
                EXPECT_LE(y + h, height) << width << "x" << height;
            });
        }
    }
    // The fills of the whole inside height of a 41 x 8 bar (the spans, under their bevel, and the
    // line), left to right: cells of 9.75 pixels from x = 1.
    std::vector<SegmentRgb> row(41);
    PaintSegmentBar(41, 8, cells, palette, [&](SegmentRgb c, int x, int y, int w, int h) {
        if (y == 1 && h == 6)
            for (int i = x; i < x + w; ++i) row[static_cast<size_t>(i)] = c;
    });
    EXPECT_EQ(row[5], palette.done);
    EXPECT_EQ(row[15], palette.active);
    EXPECT_EQ(row[18], palette.active);
    EXPECT_EQ(row[19], (SegmentRgb{0, 0, Blend(160, 200, 0)}));  // where the connection works
    EXPECT_EQ(row[25], palette.failed);
    EXPECT_EQ(row[35], SegmentRgb{});  // a waiting cell keeps the background: nothing painted
}

}  // namespace
}  // namespace wf
