#include "app/memory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/temp_home.h"

namespace wf {
namespace {

TEST(Memory, MarginIsFixedByTheFirstStoreAndCapped) {
    struct Case {
        size_t first;
        size_t margin;
    } cases[] = {{10, 30}, {85, 255}, {86, 256}, {5000, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        CMemory m;
        m.Set(std::string(c.first, 'a'));
        EXPECT_EQ(m.Margin(), c.margin);
        EXPECT_EQ(m.Capacity(), c.first + c.margin + 2);
        // The margin stays; a later growth reserves length + margin + 2 again.
        m.Append(std::string(c.margin + 1, 'b').data(), c.margin + 1);
        EXPECT_EQ(m.Margin(), c.margin);
        EXPECT_EQ(m.Capacity(), c.first + 2 * c.margin + 1 + 2);
        EXPECT_EQ(m.View(), std::string(c.first, 'a') + std::string(c.margin + 1, 'b'));
    }
}

TEST(Memory, BytesPastTheEndAreZero) {
    CMemory m;
    m.AppendText("hello world");
    m.Resize(5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Data())), "hello");
    m.Resize(8);  // grown bytes are zero, not the old text
    EXPECT_EQ(m.View(), std::string("hello\0\0\0", 8));
    m.Clear();
    EXPECT_EQ(m.Size(), 0u);
    EXPECT_EQ(m.Data()[0], 0);
}

TEST(Memory, AppendingItsOwnBytesSurvivesGrowth) {
    CMemory m;
    m.AppendText("abc");
    for (int i = 0; i < 8; ++i) m.Append(m.Data(), m.Size());
    EXPECT_EQ(m.Size(), 3u << 8);
    EXPECT_EQ(m.View().substr(m.Size() - 6), "abcabc");
}

TEST(Memory, LoadFileReadsEveryByte) {
    test::TempHome home;
    std::string bytes;
    for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 7);
    std::string path = home.Root() + "/bin";
    std::ofstream(path, std::ios::binary) << bytes;
    CMemory m;
    ASSERT_TRUE(m.LoadFile(path));
    EXPECT_EQ(m.View(), bytes);
    EXPECT_FALSE(m.LoadFile(home.Root() + "/missing"));
    EXPECT_EQ(m.Size(), 0u);
}

}  // namespace
}  // namespace wf
