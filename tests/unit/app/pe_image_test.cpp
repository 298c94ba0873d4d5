// The data block's place in a Windows program (PE), read with the program's own structs: built and
// run on every system, as the builder on Linux customises a Windows program too.
#include <gtest/gtest.h>

#include <string>

#include "app/data_block.h"

namespace wf {
namespace {

// A small fake PE32+ file of `size` bytes: headers up to 0x400, a section table of two sections
// with raw data at 0x400..0x1400 and 300,000..305,000, optionally a COFF symbol table of 10
// symbols and a string table of 100 bytes at `symbols`, and a certificate table at `cert`.
void Put(std::string& image, size_t at, uint64_t value, unsigned size) {
    for (unsigned i = 0; i < size; ++i) image[at + i] = static_cast<char>(value >> (8 * i));
}
std::string FakePe(size_t size, uint32_t symbols = 0, uint32_t cert = 0, uint16_t sections = 2) {
    std::string image(size, '\x90');
    image.replace(0, 2, "MZ");
    const size_t pe = 0x80;
    Put(image, 0x3C, pe, 4);
    image.replace(pe, 4, std::string("PE\0\0", 4));
    const size_t coff = pe + 4, optional = coff + 20, optionalSize = 240;
    Put(image, coff, 0x8664, 2);
    Put(image, coff + 2, sections, 2);
    Put(image, coff + 8, symbols, 4);
    Put(image, coff + 12, symbols ? 10 : 0, 4);
    Put(image, coff + 16, optionalSize, 2);
    Put(image, optional, 0x20B, 2);
    Put(image, optional + 60, 0x400, 4);  // SizeOfHeaders
    Put(image, optional + 108, 16, 4);    // NumberOfRvaAndSizes
    if (cert) {
        Put(image, optional + 112 + 4 * 8, cert, 4);
        Put(image, optional + 112 + 4 * 8 + 4, 2000, 4);
    }
    const size_t table = optional + optionalSize;
    const uint32_t raw[2][2] = {{0x400, 0x1000}, {300000, 5000}};
    for (size_t i = 0; i < 2 && table + i * 40 + 40 <= size; ++i) {
        Put(image, table + i * 40 + 16, raw[i][1], 4);
        Put(image, table + i * 40 + 20, raw[i][0], 4);
    }
    if (symbols) Put(image, symbols + 10 * 18, 100, 4);
    return image;
}

TEST(DataBlock, PeImageEndTable) {
    std::string notPe = FakePe(400000);
    notPe[0x81] = 'X';
    struct Case {
        const char* name;
        std::string image;
        uint64_t end;
    } cases[] = {
        {"headers and sections", FakePe(400000), 305000},
        {"symbols and their strings", FakePe(400000, 306000), 306000 + 10 * 18 + 100},
        // A signature may follow an appended block, so it never moves the search past it.
        {"certificate table not counted", FakePe(400000, 0, 310000), 305000},
        {"section table past the end: the headers alone", FakePe(400000, 0, 0, 60000), 0x400},
        {"not PE", notPe, 0},
        {"DOS header only", std::string("MZ") + std::string(62, '\0'), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PeImageEnd(c.image), c.end);
        EXPECT_EQ(ElfImageEnd(c.image), 0u);
        EXPECT_EQ(DataBlockSearchStart(c.image), std::max<uint64_t>(c.end, kDataBlockSearchStart));
    }
    EXPECT_EQ(PeImageEnd("\x7f" "ELF" + std::string(400000, '\0')), 0u);
}

TEST(DataBlock, NoBlockInsideAWindowsProgramsImage) {
    std::string image = FakePe(400000, 306000);
    const std::string ini = MarkerText(BlockMarker::IniStart);
    image.replace(300100, ini.size(), ini);
    EXPECT_FALSE(FindDataBlock(image).found);
    const size_t end = 306000 + 10 * 18 + 100;
    image.replace(end, ini.size() + 1, ini + "A");
    BlockSpan s = FindDataBlock(image);
    ASSERT_TRUE(s.found);
    EXPECT_EQ(s.begin, end + ini.size());
}

}  // namespace
}  // namespace wf
