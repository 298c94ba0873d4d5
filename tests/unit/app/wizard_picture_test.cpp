// The block's wizard picture as start-up reads it: the lines joined and decoded, the size from the
// PNG header, and what is not taken said in one line.
#include "app/wizard_picture.h"

#include <gtest/gtest.h>

#include "app/ini_store.h"
#include "util/encoding.h"

namespace wf {
namespace {

// A PNG header of the given size followed by filler: enough for what start-up reads.
std::string PngOf(uint32_t w, uint32_t h, size_t filler = 40) {
    std::string png = "\x89PNG\r\n\x1a\n";
    png += std::string("\0\0\0\x0dIHDR", 8);
    for (uint32_t v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8) png += static_cast<char>((v >> shift) & 0xff);
    return png + std::string(filler, 'x');
}

void Put(IniStore& store, const std::string& png) {
    int n = 1;
    for (const std::string& line : WizardPictureLines(png)) {
        const size_t eq = line.find('=');
        EXPECT_EQ(line.substr(0, eq), "Line" + std::to_string(n++));
        store.SetString(kPictureSection, line.substr(0, eq), line.substr(eq + 1));
    }
}

TEST(WizardPicture, ReadFromItsLines) {
    const struct {
        const char* name;
        std::string png;
        bool taken;
        int height;
    } kCases[] = {
        {"a picture", PngOf(120, 240, 5000), true, 240},
        {"not a PNG", std::string(200, 'z'), false, 0},
        {"zero high", PngOf(120, 0), false, 0},
        {"absurd size", PngOf(100000, 20), false, 0},
        {"too large", PngOf(120, 240, kMaxPictureBytes), false, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        IniStore store;
        Put(store, c.png);
        const WizardPicture p = ReadWizardPicture(store);
        EXPECT_EQ(!p.png.empty(), c.taken);
        EXPECT_EQ(p.problem.empty(), c.taken) << p.problem;
        if (c.taken) EXPECT_EQ(p.png, c.png);
        EXPECT_EQ(p.height, c.height);
    }
    IniStore none;
    const WizardPicture p = ReadWizardPicture(none);
    EXPECT_TRUE(p.png.empty());
    EXPECT_TRUE(p.problem.empty());
}

}  // namespace
}  // namespace wf
