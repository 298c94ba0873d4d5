#include "util/encoding.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "util/sha1.h"

namespace wf {
namespace {

using namespace std::string_literals;

TEST(Hex, BothCases) {
    std::string bytes = "\x00\x0F\xAB\xFF\x7F"s;
    EXPECT_EQ(HexUpper(bytes), "000FABFF7F");
    EXPECT_EQ(HexLower(bytes), "000fabff7f");
    EXPECT_EQ(HexUpper(""), "");
}

TEST(Base64, Rfc4648TableBothWays) {
    struct Case {
        const char* plain;
        const char* encoded;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Base64Encode(c.plain), c.encoded) << c.plain;
        EXPECT_EQ(Base64Decode(c.encoded), c.plain) << c.encoded;
    }
}

TEST(Base64, MissingPaddingIsRestored) {
    struct Case {
        const char* encoded;
        const char* plain;
    } cases[] = {
        {"Zg", "f"},         // two characters: one byte
        {"Zm8", "fo"},       // three characters: two bytes
        {"Zm9vYg", "foob"},  // after a whole group
        {"Zm9vYmE", "fooba"},
        {"Zm9vY", "foo"},  // a lone left-over character carries no whole byte
        {"Z", ""},
        {"Zg=", "f"},  // partial padding
    };
    for (const Case& c : cases) EXPECT_EQ(Base64Decode(c.encoded), c.plain) << c.encoded;
}

TEST(Base64, PercentTextIsUnescapedInstead) {
    struct Case {
        const char* text;
        std::string plain;
    } cases[] = {
        {"ab%41%2fc", "abA/c"}, {"%4a%4A", "JJ"}, {"%00x", "\0x"s}, {"100%", "100%"},  // no digits after it
        {"%4", "%4"},                                                                  // one digit only
        {"%G1Zg", "%G1Zg"},  // not hexadecimal, and the rest is not read as Base64
    };
    for (const Case& c : cases) EXPECT_EQ(Base64Decode(c.text), c.plain) << c.text;
}

TEST(Base64, InvalidCharactersAreSkipped) {
    EXPECT_EQ(Base64Decode("Zm9v\r\nYmFy"), "foobar");
    EXPECT_EQ(Base64Decode(" Zm 9v "), "foo");
    EXPECT_EQ(Base64Decode("Zm\x80\xFF-_9v"), "foo");
    EXPECT_EQ(Base64Decode("Zg==Zm9v"), "f") << "the first = ends the data";
    EXPECT_EQ(Base64Decode("===="), "");
}

TEST(Base64, RandomBytesRoundTripAndRandomTextNeverFails) {
    std::mt19937 rng(4648);
    for (int i = 0; i < 300; ++i) {
        std::string bytes(rng() % 100, '\0');
        for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
        std::string encoded = Base64Encode(bytes);
        EXPECT_EQ(encoded.size() % 4, 0u);
        EXPECT_EQ(Base64Decode(encoded), bytes);
        // Any bytes at all decode to something no longer than three quarters of the text.
        std::string garbage = bytes;
        std::string decoded = Base64Decode(garbage);
        if (garbage.find('%') == std::string::npos) {
            EXPECT_LE(decoded.size(), garbage.size() * 3 / 4);
        }
    }
}

TEST(DigestText, ComparedIgnoringCase) {
    EXPECT_TRUE(DigestTextEquals("d41d8cd98f00b204e9800998ecf8427e", "D41D8CD98F00B204E9800998ECF8427E"));
    EXPECT_FALSE(DigestTextEquals("d41d8cd98f00b204e9800998ecf8427e", "d41d8cd98f00b204e9800998ecf8427f"));
    EXPECT_FALSE(DigestTextEquals("abc", "abcd"));
    EXPECT_TRUE(DigestTextEquals("", ""));
}

TEST(PieceChecksum, TenDigitsOrWholeText) {
    const std::string sha = "A9993E364706816ABA3E25717850C26C9CD0D89D";  // SHA-1 of "abc"
    struct Case {
        std::string expected;
        bool matches;
    } cases[] = {
        {"a9993e3647", true},  // the builder's 10-digit form, in either case
        {"A9993E3647", true},
        {"A9993E3648", false},
        {"a9993e364706816aba3e25717850c26c9cd0d89d", true},
        {"A9993E364706816ABA3E25717850C26C9CD0D89E", false},
        {"A9993E36470", false},                       // 11 digits are not a prefix form
        {"A9993E364706816ABA3E25717850C26C", false},  // 32 digits never equal 40
        {"A9993E364706816ABA3E25717850C26C9CD0D89D00", false},
    };
    for (const Case& c : cases) EXPECT_EQ(PieceChecksumMatches(c.expected, sha), c.matches) << c.expected;
    EXPECT_FALSE(PieceChecksumMatches("A9993E3647", "A9993E"));
}

TEST(PieceChecksum, Base64FormDecodesToTheDigestText) {
    // "!" values of a data block carry the raw digest in Base64 without its padding.
    CSHA1 sha;
    sha.Add(std::string_view("abc"));
    std::string digest = sha.Finish();
    std::string encoded = Base64Encode(digest);
    ASSERT_EQ(encoded.back(), '=');
    encoded.pop_back();
    std::string stored = HexUpper(Base64Decode(encoded));
    EXPECT_EQ(stored, Sha1Text(digest));
    EXPECT_TRUE(PieceChecksumMatches(stored, Sha1Text(digest)));
}

}  // namespace
}  // namespace wf
