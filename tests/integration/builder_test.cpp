// The builder, run as a real process, and the marker rule on the real built program.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "app/data_block.h"
#include "app/ini_store.h"
#include "app/wizard_picture.h"
#include "platform/fs.h"
#include "support/files.h"
#include "support/run_process.h"
#include "support/temp_home.h"

namespace wf {
namespace {

using test::ReadText;
using test::WriteText;

using test::kBuilder;
using test::kProgram;

std::string Sha1Hex10(const std::string& bytes) {
    unsigned char d[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
    char hex[41];
    for (int i = 0; i < 20; ++i) snprintf(hex + 2 * i, 3, "%02X", d[i]);
    return std::string(hex, 10);
}

// The keys of one section of the appended block, in file order.
std::vector<std::pair<std::string, std::string>> SectionKeys(const std::string& copy,
                                                             const std::string& section) {
    BlockSpan span = FindDataBlock(copy);
    std::vector<std::pair<std::string, std::string>> keys;
    std::string text = copy.substr(span.begin, span.end - span.begin);
    bool in = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t e = text.find("\r\n", pos);
        if (e == std::string::npos) e = text.size();
        std::string line = text.substr(pos, e - pos);
        pos = e + 2;
        if (!line.empty() && line[0] == '[') {
            in = line == "[" + section + "]";
        } else if (in && line.find('=') != std::string::npos) {
            keys.push_back({line.substr(0, line.find('=')), line.substr(line.find('=') + 1)});
        }
    }
    return keys;
}

// The program as a publisher may ship it: a stripped copy (`strip` from binutils).
std::string StrippedProgram(const test::TempHome& home) {
    std::string copy = home.Root() + "/stripped";
    auto r = test::RunProcess({"/usr/bin/env", "strip", "-o", copy, kProgram});
    return r.status == 0 ? copy : "";
}

TEST(Binary, NoStartMarkerInOurOwnFilesWhereTheSearchLooks) {
    test::TempHome home;
    std::string stripped = StrippedProgram(home);
    ASSERT_FALSE(stripped.empty()) << "strip failed";
    for (const std::string& path : {kProgram, kBuilder, stripped}) {
        SCOPED_TRACE(path);
        std::string image = ReadText(path);
        ASSERT_FALSE(image.empty());
        // The linker ends the file with the section header table, so the headers claim it all.
        EXPECT_EQ(ElfImageEnd(image), image.size());
        EXPECT_FALSE(FindDataBlock(image).found) << "holds a start marker where the search looks";
        // Nor past the fixed bound: the markers are never among our constants in reading order.
        for (BlockMarker m : {BlockMarker::IniStart, BlockMarker::XmlStart, BlockMarker::XmlDeclStart})
            EXPECT_EQ(image.find(MarkerText(m), std::min<size_t>(image.size(), kDataBlockSearchStart)),
                      std::string::npos);
    }
    auto r = test::RunProcess({stripped});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("has not been customized"), std::string::npos) << r.err;
}

TEST(Binary, StrippedCopyCarriesItsBlockPastItsImage) {
    test::TempHome home;
    std::string stripped = StrippedProgram(home);
    ASSERT_FALSE(stripped.empty()) << "strip failed";
    WriteText(home.Root() + "/b.ini", "[Tote]\nName=x\n");
    auto r = test::RunProcess({kBuilder, stripped, home.Root() + "/b.ini", home.Root() + "/out"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string before = ReadText(stripped), out = ReadText(home.Root() + "/out");
    // The headers still describe the program alone, so the block lies past them.
    EXPECT_EQ(ElfImageEnd(out), ElfImageEnd(before));
    BlockSpan span = FindDataBlock(out);
    ASSERT_TRUE(span.found);
    EXPECT_GE(span.begin, std::max<uint64_t>(before.size(), kDataBlockSearchStart));
    EXPECT_EQ(out.substr(span.begin, span.end - span.begin), "[Tote]\r\nName=x\r\n");
}

// A Windows program of 320,000 bytes: PE headers and one section whose raw data runs to the end
// of the file and holds a start marker among its constants, where a search that did not know the
// image would take it for the block.
std::string SmallWindowsProgram() {
    std::string image(320000, '\0');
    auto put = [&](size_t at, uint64_t value, unsigned size) {
        for (unsigned i = 0; i < size; ++i) image[at + i] = static_cast<char>(value >> (8 * i));
    };
    image.replace(0, 2, "MZ");
    put(0x3C, 0x80, 4);
    image.replace(0x80, 4, std::string("PE\0\0", 4));
    put(0x84, 0x8664, 2);         // Machine: x86-64
    put(0x86, 1, 2);              // one section
    put(0x94, 240, 2);            // SizeOfOptionalHeader
    put(0x98, 0x20B, 2);          // PE32+
    put(0x98 + 60, 0x400, 4);     // SizeOfHeaders
    const size_t section = 0x98 + 240;
    image.replace(section, 5, ".data");
    put(section + 16, 320000 - 0x400, 4);  // SizeOfRawData
    put(section + 20, 0x400, 4);           // PointerToRawData
    const std::string marker = MarkerText(BlockMarker::IniStart);
    image.replace(310000, marker.size(), marker);
    return image;
}

TEST(Builder, AppendsToAWindowsProgramAsToTheLinuxOne) {
    test::TempHome home;
    std::vector<std::string> programs = {home.Root() + "/small.exe"};
    WriteText(programs[0], SmallWindowsProgram());
    // The cross-built program too, when this tree has one (cmake --preset windows).
    const std::string exe = std::string(WF_SOURCE_DIR) + "/build-windows/wayfetchtote.exe";
    if (access(exe.c_str(), R_OK) == 0) programs.push_back(exe);
    WriteText(home.Root() + "/b.ini", "[Tote]\nName=x\n");
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        const std::string before = ReadText(program);
        ASSERT_GT(PeImageEnd(before), 0u);
        // The program itself holds no block where the search looks.
        EXPECT_FALSE(FindDataBlock(before).found);
        auto r = test::RunProcess({kBuilder, program, home.Root() + "/b.ini", home.Root() + "/out.exe"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string out = ReadText(home.Root() + "/out.exe");
        EXPECT_EQ(out.substr(0, before.size()), before);
        EXPECT_EQ(PeImageEnd(out), PeImageEnd(before));
        BlockSpan span = FindDataBlock(out);
        ASSERT_TRUE(span.found);
        EXPECT_GE(span.begin, std::max<uint64_t>(before.size(), kDataBlockSearchStart));
        EXPECT_EQ(out.substr(span.begin, span.end - span.begin), "[Tote]\r\nName=x\r\n");
    }
}

TEST(Builder, CopyLayoutAndProgramUntouched) {
    test::TempHome home;
    std::string before = ReadText(kProgram);
    WriteText(home.Root() + "/b.ini", "[Tote]\nName=x\n\n[0000]\nURL=http://127.0.0.1/a\n");
    auto r = test::RunProcess({kBuilder, kProgram, home.Root() + "/b.ini", home.Root() + "/out"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = ReadText(home.Root() + "/out");
    size_t base = std::max<size_t>(before.size(), kDataBlockSearchStart);
    ASSERT_GE(out.size(), base);
    EXPECT_EQ(out.substr(0, before.size()), before);
    EXPECT_EQ(out.substr(before.size(), base - before.size()), std::string(base - before.size(), '\0'));
    EXPECT_EQ(out.substr(base), "\r\n\r\n" + MarkerText(BlockMarker::IniStart) +
                                    "[Tote]\r\nName=x\r\n\r\n[0000]\r\nURL=http://127.0.0.1/a\r\n" +
                                    MarkerText(BlockMarker::IniEnd));
    struct stat st;
    stat((home.Root() + "/out").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(ReadText(kProgram), before);
}

TEST(Builder, XmlBlockUsesTheCommentMarker) {
    test::TempHome home;
    WriteText(home.Root() + "/b.xml",
              std::string("<") + "?xml version=\"1.0\"?>\n<Tote><Name>x</Name></Tote>\n");
    ASSERT_EQ(test::RunProcess({kBuilder, kProgram, home.Root() + "/b.xml", home.Root() + "/out"}).status, 0);
    std::string out = ReadText(home.Root() + "/out");
    BlockSpan span = FindDataBlock(out);
    ASSERT_TRUE(span.found);
    EXPECT_TRUE(span.xml);
    EXPECT_NE(out.find(MarkerText(BlockMarker::XmlStart)), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - MarkerText(BlockMarker::XmlEnd).size()),
              MarkerText(BlockMarker::XmlEnd));
}

TEST(Builder, PiecesFillTheSegmentMapAndBlockKeysWin) {
    test::TempHome home;
    std::string data;
    for (uint32_t i = 0; i < 1000000; ++i) data += static_cast<char>((i * 7919u) >> 3);
    WriteText(home.Root() + "/file.bin", data);
    WriteText(home.Root() + "/tiny.bin", "abcde");
    WriteText(home.Root() + "/b.ini",
              "[0000]\nURL=http://127.0.0.1/f.bin\nSegNum=3\n[0001]\nURL=u\nSize=99\n");
    auto r = test::RunProcess({kBuilder, kProgram, home.Root() + "/b.ini", home.Root() + "/out", "--pieces",
                               "0000=" + home.Root() + "/file.bin", "--pieces",
                               "[0001]=" + home.Root() + "/tiny.bin", "--pieces",
                               "0002=" + home.Root() + "/tiny.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = ReadText(home.Root() + "/out");

    auto keys = SectionKeys(out, "0000");
    std::map<std::string, std::string> m(keys.begin(), keys.end());
    EXPECT_EQ(m["Size"], "1000000");
    EXPECT_EQ(m["Seg"], "1");
    EXPECT_EQ(m["SegNum"], "3");
    EXPECT_EQ(m["SegDone"], std::string(10, 'n'));
    EXPECT_EQ(m["SegSize"], "100000");
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(m["CS" + std::to_string(i)], Sha1Hex10(data.substr(i * 100000, 100000))) << i;
    // Ascending case-insensitive order, so the checksums come before SegDone.
    for (size_t i = 1; i < keys.size(); ++i)
        EXPECT_LT(strcasecmp(keys[i - 1].first.c_str(), keys[i].first.c_str()), 0);

    // Tiny files are not cut into segments; a Size in the block wins over the file's.
    auto tiny = SectionKeys(out, "0001");
    EXPECT_EQ(tiny, (std::vector<std::pair<std::string, std::string>>{{"Size", "99"}, {"URL", "u"}}));
    EXPECT_EQ(SectionKeys(out, "0002"), (std::vector<std::pair<std::string, std::string>>{{"Size", "5"}}));
}

TEST(Builder, LargeFileGetsTheSameMapAsTheProgramWouldMake) {
    test::TempHome home;
    std::string path = home.Root() + "/big.bin";
    { std::ofstream(path, std::ios::binary); }
    ASSERT_EQ(truncate(path.c_str(), 57709601), 0);
    WriteText(home.Root() + "/b.ini", "[0000]\nURL=http://127.0.0.1/big.bin\n");
    ASSERT_EQ(test::RunProcess({kBuilder, kProgram, home.Root() + "/b.ini", home.Root() + "/out", "--pieces",
                                "0000=" + path})
                  .status,
              0);
    auto keys = SectionKeys(ReadText(home.Root() + "/out"), "0000");
    std::map<std::string, std::string> m(keys.begin(), keys.end());
    EXPECT_EQ(m["SegDone"].size(), 288u);
    EXPECT_EQ(m["SegSize"], "200380");
    EXPECT_EQ(m["CS287"], Sha1Hex10(std::string(57709601 - 287 * 200380, '\0')));
    EXPECT_EQ(m.count("CS288"), 0u);
}

// Alternates without HasAlts would never be used: the builder adds the key and says so, once per
// section, and leaves a section alone that has the key (whatever its value) or no alternates.
TEST(Builder, AlternatesWithoutHasAltsGetTheKey) {
    test::TempHome home;
    WriteText(home.Root() + "/b.ini",
              "[Tote]\nAlt0=http://not.a.file/section\n"
              "[0000]\nURL=http://127.0.0.1/a.bin\nAlt0=http://127.0.0.1/m1/a.bin\nAlt3=http://127.0.0.1/m2/a.bin\n"
              "[0001]\nURL=http://127.0.0.1/b.bin\nHasAlts=0\nAlt0=http://127.0.0.1/m1/b.bin\n"
              "[0002]\nURL=http://127.0.0.1/c.bin\nAltU0=user\nAlt1=\n"
              "[0003]\nAlt15=http://127.0.0.1/m1/d.bin\nURL=http://127.0.0.1/d.bin\n");
    auto r = test::RunProcess({kBuilder, kProgram, home.Root() + "/b.ini", home.Root() + "/out", "--hide-urls"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = ReadText(home.Root() + "/out");
    auto value = [&](const std::string& section, const std::string& key) -> std::string {
        for (const auto& [k, v] : SectionKeys(out, section))
            if (k == key) return v;
        return "(none)";
    };
    EXPECT_EQ(value("0000", "HasAlts"), "1");
    EXPECT_EQ(value("0001", "HasAlts"), "0");
    EXPECT_EQ(value("0002", "HasAlts"), "(none)");
    EXPECT_EQ(value("0003", "HasAlts"), "1");
    EXPECT_EQ(value("Tote", "HasAlts"), "(none)");
    // The alternates are still there, scrambled like the URL.
    EXPECT_EQ(value("0000", "Alt3").rfind("CR:", 0), 0u);
    // One line for each section that got the key, naming it.
    std::vector<std::string> lines;
    for (size_t at = 0, e; (e = r.err.find('\n', at)) != std::string::npos; at = e + 1)
        lines.push_back(r.err.substr(at, e - at));
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_NE(lines[0].find("[0000]"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("HasAlts=1"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("[0003]"), std::string::npos) << lines[1];
}

TEST(Builder, PicturePutsThePngIntoTheBlockForTheProgramToRead) {
    test::TempHome home;
    const std::string picture = std::string(WF_SOURCE_DIR) + "/tests/fixtures/pictures/wizard.png";
    WriteText(home.Root() + "/b.ini", "[Tote]\nWizBitmap=1\n[0000]\nURL=http://127.0.0.1/a.bin");
    auto r = test::RunProcess({kBuilder, kProgram, home.Root() + "/b.ini", home.Root() + "/out", "--picture", picture});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(ExtractDataBlock(home.Root() + "/out", home.Root() + "/block"));
    IniStore store;
    store.Load(home.Root() + "/block");
    EXPECT_EQ(store.GetString("0000", "URL", ""), "http://127.0.0.1/a.bin");
    const WizardPicture read = ReadWizardPicture(store);
    EXPECT_EQ(read.problem, "");
    EXPECT_EQ(read.png, ReadText(picture));
    EXPECT_EQ(read.width, 120);
    EXPECT_EQ(read.height, 240);
}

TEST(Builder, RefusesWhatItCannotDoWell) {
    test::TempHome home;
    WriteText(home.Root() + "/b.xml", std::string("<") + "?xml version=\"1.0\"?>\n<Tote/>\n");
    WriteText(home.Root() + "/m.ini", "[Tote]\nName=" + MarkerText(BlockMarker::IniEnd) + "\n");
    WriteText(home.Root() + "/f", "12345678901234567890");
    WriteText(home.Root() + "/ok.ini", "[Tote]\n");
    WriteText(home.Root() + "/pic.ini", "[Tote]\n[WizardPicture]\nLine1=AAAA\n");
    WriteText(home.Root() + "/big.png", ReadText(std::string(WF_SOURCE_DIR) + "/tests/fixtures/pictures/wizard.png") +
                                            std::string(300 * 1024, '\0'));
    const std::string png = std::string(WF_SOURCE_DIR) + "/tests/fixtures/pictures/wizard.png";
    struct Case {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"pieces need INI",
         {home.Root() + "/b.xml", home.Root() + "/o", "--pieces", "0000=" + home.Root() + "/f"}},
        {"marker inside the block", {home.Root() + "/m.ini", home.Root() + "/o"}},
        {"missing block", {home.Root() + "/none.ini", home.Root() + "/o"}},
        {"missing piece file", {home.Root() + "/m.ini", home.Root() + "/o", "--pieces", "0000=/nonexistent"}},
        {"bad pieces form", {home.Root() + "/m.ini", home.Root() + "/o", "--pieces", "0000"}},
        {"too few arguments", {home.Root() + "/m.ini"}},
        {"picture needs INI", {home.Root() + "/b.xml", home.Root() + "/o", "--picture", png}},
        {"picture not a PNG", {home.Root() + "/ok.ini", home.Root() + "/o", "--picture", home.Root() + "/f"}},
        {"picture too large", {home.Root() + "/ok.ini", home.Root() + "/o", "--picture", home.Root() + "/big.png"}},
        {"block has a picture", {home.Root() + "/pic.ini", home.Root() + "/o", "--picture", png}},
        {"missing picture", {home.Root() + "/ok.ini", home.Root() + "/o", "--picture", "/nonexistent.png"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {kBuilder, kProgram};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = test::RunProcess(argv);
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_NE(r.err.find("wayfetch-build:"), std::string::npos) << c.name;
        EXPECT_FALSE(FileExists(home.Root() + "/o")) << c.name;
    }
    // The program itself is never the output.
    std::string copy = home.Root() + "/prog";
    CopyFileAtomic(kProgram, copy, 0755);
    WriteText(home.Root() + "/ok.ini", "[Tote]\n");
    EXPECT_EQ(test::RunProcess({kBuilder, copy, home.Root() + "/ok.ini", copy}).status, 2);
}

}  // namespace
}  // namespace wf
