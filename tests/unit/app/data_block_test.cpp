#include "app/data_block.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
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

// A small fake 64-bit ELF file of `size` bytes: one segment over the first 1,000 bytes, a section
// with contents at 300,000..305,000, a .bss-like section that takes no file room, and the section
// header table at `shoff`.
std::string FakeElf(size_t size, uint64_t shoff) {
    std::string image(size, '\x90');
    Elf64_Ehdr eh{};
    memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS64;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_phoff = sizeof eh;
    eh.e_phnum = 1;
    eh.e_phentsize = sizeof(Elf64_Phdr);
    eh.e_shoff = shoff;
    eh.e_shnum = 3;
    eh.e_shentsize = sizeof(Elf64_Shdr);
    memcpy(image.data(), &eh, sizeof eh);
    Elf64_Phdr ph{};
    ph.p_filesz = 1000;
    memcpy(image.data() + eh.e_phoff, &ph, sizeof ph);
    Elf64_Shdr sh[3]{};
    sh[1].sh_type = SHT_PROGBITS;
    sh[1].sh_offset = 300000;
    sh[1].sh_size = 5000;
    sh[2].sh_type = SHT_NOBITS;
    sh[2].sh_offset = 305000;
    sh[2].sh_size = 1000000000;
    if (shoff + sizeof sh <= size) memcpy(image.data() + shoff, sh, sizeof sh);
    return image;
}

TEST(DataBlock, ElfImageEndTable) {
    std::string notElf = FakeElf(400000, 310000);
    notElf[1] = 'X';
    struct Case {
        const char* name;
        std::string image;
        uint64_t end;
    } cases[] = {
        {"sections and their table", FakeElf(400000, 310000), 310000 + 3 * sizeof(Elf64_Shdr)},
        {"table before the last section", FakeElf(400000, 2000), 305000},
        // A table that doesn't fit the file is not read: only the segment counts.
        {"section table past the end", FakeElf(400000, 399900), 1000},
        {"not ELF", notElf, 0},
        {"too short", std::string(ELFMAG), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ElfImageEnd(c.image), c.end);
        EXPECT_EQ(DataBlockSearchStart(c.image), std::max<uint64_t>(c.end, kDataBlockSearchStart));
    }
}

TEST(DataBlock, NoBlockInsideTheProgramsOwnImage) {
    // A marker past 300,000 but inside what the ELF headers claim is one of our constants.
    std::string image = FakeElf(400000, 310000);
    const std::string ini = Marker(BlockMarker::IniStart);
    image.replace(300100, ini.size(), ini);
    EXPECT_FALSE(FindDataBlock(image).found);
    const size_t end = 310000 + 3 * sizeof(Elf64_Shdr);
    image.replace(end, ini.size() + 1, ini + "A");
    BlockSpan s = FindDataBlock(image);
    ASSERT_TRUE(s.found);
    EXPECT_EQ(s.begin, end + ini.size());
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
