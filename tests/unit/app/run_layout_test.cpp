#include "app/run_layout.h"

#include <gtest/gtest.h>

#include "app/ini_store.h"

namespace wf {
namespace {

TEST(RunLayoutTest, TemplatesTable) {
    struct Case {
        int style;
        int wizBitmap;
        int picture;
        RunLayout want;
    } cases[] = {
        {0, 0, 314, {129, 146, 153}},  {0, 0, 120, {166, 163, 164}},
        {0, 1, 5, {166, 163, 164}},  // a picture under 10 pixels: the dialogs without it
        {1, 1, 314, {158, 146, 153}},  {1, 0, 314, {158, 163, 164}},  // WizBitmap counts for this style
        {2, 1, 314, {157, 146, 153}},  {3, 1, 314, {159, 146, 153}},
        {4, 1, 314, {161, 146, 153}},  {5, 1, 314, {162, 146, 153}},
        {6, 0, 314, {165, 146, 153}},  // ...but not for this one
        {6, 0, 9, {165, 163, 164}},    {7, 1, 314, {167, 146, 153}},
        {8, 0, 314, {168, 163, 164}},  {9, 1, 314, {169, 146, 153, 475, 300, false}},
        {42, 1, 314, {129, 146, 153}}, {42, 0, 314, {129, 163, 164}},
    };
    for (const Case& c : cases) {
        IniStore settings;
        settings.SetInt("Tote", "WindowStyle", c.style);
        settings.SetInt("Tote", "WizBitmap", c.wizBitmap);
        RunLayout got = ChooseLayout(settings, c.picture);
        EXPECT_EQ(got, c.want) << "style " << c.style << " wiz " << c.wizBitmap << " picture " << c.picture
                               << ": got " << got.window << "/" << got.save << "/" << got.proxy;
    }
    IniStore face;
    face.SetInt("Tote", "WindowStyle", 9);
    face.SetInt("Tote", "WindowWidth", 640);
    face.SetInt("Tote", "WindowHeight", 0);
    RunLayout got = ChooseLayout(face, 314);
    EXPECT_EQ(got.faceWidth, 640);
    EXPECT_EQ(got.faceHeight, 0);
}

}  // namespace
}  // namespace wf
