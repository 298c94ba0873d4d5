#include "list/scramble.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "util/encoding.h"

namespace wf {
namespace {

// Bytes 1..255 only: the unscrambler drops zero bytes by design.
std::string SampleText(size_t length, uint32_t seed) {
    std::string out;
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < length; ++i) {
        x = x * 1103515245u + 12345u;
        out += static_cast<char>(1 + (x >> 16) % 255);
    }
    return out;
}

TEST(ScrambleTest, RoundTripsForManyKeysAndLengths) {
    for (int key : {0, 1, 3, 7, 42, 99, 100, 159, -1, 1000000}) {
        for (size_t len = 0; len <= 100; ++len) {
            std::string text = SampleText(len, static_cast<uint32_t>(key * 131 + len));
            std::string scrambled = ScrambleText(text, key);
            ASSERT_EQ(UnscrambleText(scrambled, key), text) << "key " << key << " length " << len;
            // Base64 without padding: 4 characters per full group, n + 1 for a group of n bytes.
            EXPECT_EQ(scrambled.size(), len / 3 * 4 + (len % 3 ? len % 3 + 1 : 0));
            EXPECT_EQ(scrambled.find('='), std::string::npos);
        }
    }
}

TEST(ScrambleTest, ZeroBytesAreDroppedOnUnscramble) {
    const std::string text("a\0b\0\0c", 6);
    EXPECT_EQ(UnscrambleText(ScrambleText(text, 5), 5), "abc");
}

TEST(ScrambleTest, KeyAndGroupChangeTheAlphabet) {
    const std::string url = "http://example.com/file.zip";
    EXPECT_NE(ScrambleText(url, 0), ScrambleText(url, 1));
    EXPECT_NE(UnscrambleText(ScrambleText(url, 0), 1), url);
    // Equal groups of input do not give equal groups of output.
    std::string s = ScrambleText("abcabcabc", 0);
    EXPECT_NE(s.substr(0, 4), s.substr(4, 4));
    EXPECT_NE(s, Base64Encode("abcabcabc"));
}

// The builder and the program must agree byte for byte; these pin the format.
TEST(ScrambleTest, FormatIsPinned) {
    EXPECT_EQ(ScrambleText("http://example.com/file.zip", 0), "p2ZuHPMXfOXt7xoJtbXnjor0IS5bSHodEAXH");
    EXPECT_EQ(ScrambleText("http://example.com/three.zip", 3), "v6BNTzCtctpNRdB6DeZ7BC9l4vtnG0h3OG66sC");
    EXPECT_EQ(ScrambleText("secret", 0), "359VH0Lk");
    uint32_t state = ScrambleSeed(0, 0);
    EXPECT_NE(state, 0u);
    uint32_t first = ScrambleNext(state);
    EXPECT_EQ(state, first);
}

TEST(ScrambleTest, UnscrambleSkipsCharactersOutsideTheAlphabet) {
    std::string s = ScrambleText("password", 0);
    EXPECT_EQ(UnscrambleText(" " + s.substr(0, 4) + "\r\n" + s.substr(4) + "==", 0), "password");
    EXPECT_EQ(UnscrambleText("", 0), "");
    EXPECT_EQ(UnscrambleText("A", 0), "");  // one character holds no whole byte
}

TEST(ScrambleTest, StoredFormsDecode) {
    const std::string url = "http://example.com/a.zip";
    struct Case {
        std::string stored;
        int key;
        std::string expect;
        bool encoded;
    } cases[] = {
        {"CR:" + ScrambleText(url, 4), 4, url, true},
        {"CB:" + Base64Encode(url), 0, url, true},
        {"CB:aHR0cDovL2EvYg", 0, "http://a/b", true},  // padding left off
        {"CX:687474703A2F2F", 0, "http://", true},
        {"CX:687474703a2f2f", 0, "http://", true},
        {"DR:616365", 0, "abc", true},  // 'a'+0, 'b'+1, 'c'+2
        {"DR:" + EncodeDrText(url), 0, url, true},
        {"DR:FF00", 0, std::string("\xFF\xFF", 2), true},  // (0x00 - 1) & 0xFF
        {"CM:kwws=22", 0, "http://", true},
        {"CM:" + EncodeCmText(url), 0, url, true},
        {url, 0, url, false},
        {"XY:abc", 0, "XY:abc", false},
        {"cr:abc", 0, "cr:abc", false},  // prefixes are upper case
        {"CR", 0, "CR", false},
        {"CR:", 0, "", true},
    };
    for (const Case& c : cases) {
        bool encoded = !c.encoded;
        EXPECT_EQ(DecodeStoredText(c.stored, c.key, encoded), c.expect) << c.stored;
        EXPECT_EQ(encoded, c.encoded) << c.stored;
    }
}

}  // namespace
}  // namespace wf
