#include "app/data_block.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/app_name.h"
#include "platform/fs.h"
#include "support/temp_home.h"

namespace wf {
namespace {

std::string Marker(BlockMarker m) {
    return MarkerText(m);
}

// A program image: `at` filler bytes, then the given tail.
std::string Image(size_t at, const std::string& tail) {
    return std::string(at, '\x90') + tail;
}

TEST(DataBlock, MarkersInReadingOrder) {
    EXPECT_EQ(Marker(BlockMarker::IniStart), "----START-DATA----");
    EXPECT_EQ(Marker(BlockMarker::IniEnd), "----END-DATA----");
    EXPECT_EQ(Marker(BlockMarker::XmlEnd), "<!-- END DATA -->");
    EXPECT_EQ(Marker(BlockMarker::XmlStart).size(), 19u);
    EXPECT_EQ(Marker(BlockMarker::XmlDeclStart), std::string("<") + "?xml");
}

TEST(DataBlock, FindTable) {
    const std::string ini = Marker(BlockMarker::IniStart), iniEnd = Marker(BlockMarker::IniEnd);
    const std::string xml = Marker(BlockMarker::XmlStart), xmlEnd = Marker(BlockMarker::XmlEnd);
    const std::string decl = Marker(BlockMarker::XmlDeclStart);
    struct Case {
        const char* name;
        std::string image;
        bool found;
        bool xml;
        std::string text;
    } cases[] = {
        {"ini", Image(300000, "\r\n\r\n" + ini + "\r\n[Tote]\r\n" + iniEnd + "junk"), true, false,
         "\r\n[Tote]\r\n"},
        {"ini at the offset itself", Image(300000, ini + "A" + iniEnd), true, false, "A"},
        {"before the offset", Image(299990, ini + "A" + iniEnd), false, false, ""},
        {"no end marker runs to the end", Image(300000, ini + "abc\r\nmore"), true, false, "abc\r\nmore"},
        {"the INI end marker is looked for first", Image(300000, ini + "abc" + xmlEnd + "x" + iniEnd), true,
         false, "abc" + xmlEnd + "x"},
        {"either end marker closes", Image(300000, ini + "abc" + xmlEnd + "x"), true, false, "abc"},
        {"end marker at the very end", Image(300000, ini + "abc" + iniEnd), true, false, "abc"},
        // The text begins 18 bytes on, whatever marker matched.
        {"xml comment", Image(300100, xml + "<Tote/>" + xmlEnd), true, true, "><Tote/>"},
        {"xml declaration", Image(300000, decl + " version=\"1.0\"?>1234567890<a/>"), true, true,
         "\"?>1234567890<a/>"},
        {"ini wins over xml", Image(300000, xml + "x" + xmlEnd + ini + "ini" + iniEnd), true, false, "ini"},
        {"case-sensitive", Image(300000, "----start-data----" + std::string("<") + "?XML x"), false, false,
         ""},
        {"short file", std::string(100, 'x') + ini + "abc", false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlockSpan s = FindDataBlock(c.image);
        EXPECT_EQ(s.found, c.found);
        if (!s.found) continue;
        EXPECT_EQ(s.xml, c.xml);
        EXPECT_EQ(c.image.substr(s.begin, s.end - s.begin), c.text);
    }
}

TEST(DataBlock, ExtractWritesAPrivateCopyAndReportsMissingBlocks) {
    test::TempHome home;
    std::string prog = home.Root() + "/prog";
    std::string target = home.Root() + "/out.data";
    ASSERT_TRUE(
        WriteFileAtomic(prog, Image(300000, Marker(BlockMarker::IniStart) + "\r\n[Tote]\r\nName=x\r\n")));
    ASSERT_TRUE(ExtractDataBlock(prog, target));
    std::string s;
    ReadWholeFile(target, s);
    EXPECT_EQ(s, "\r\n[Tote]\r\nName=x\r\n");

    ASSERT_TRUE(WriteFileAtomic(prog, Image(400000, "no block here")));
    EXPECT_FALSE(ExtractDataBlock(prog, home.Root() + "/none.data"));
    EXPECT_FALSE(FileExists(home.Root() + "/none.data"));
    EXPECT_FALSE(ExtractDataBlock(home.Root() + "/missing", home.Root() + "/none.data"));
}

TEST(AppName, PlaceholdersTable) {
    struct Case {
        const char* name;
        const char* text;
        const char* expected;
    } cases[] = {
        {"", "Run XWayfetchToteX or XWayfetchX (xwayfetchx)",
         "Run WayfetchTote or WayfetchTote (wayfetchtote)"},
        {"Big Tool", "XWayfetchToteX and XWayfetchToteX, xwayfetchx", "Big Tool and Big Tool, big tool"},
        {"Big Tool", "xWAYFETCHx stays", "xWAYFETCHx stays"},
        // A name holding the placeholder is put in once, and nothing loops.
        {"My XWayfetchX", "XWayfetchX XWayfetchX", "My XWayfetchX XWayfetchX"},
    };
    for (const Case& c : cases) {
        SetAppName(c.name);
        EXPECT_EQ(ApplyAppName(c.text), c.expected) << c.name;
    }
    SetAppName("");
}

}  // namespace
}  // namespace wf
