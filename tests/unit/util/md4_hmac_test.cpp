#include <gtest/gtest.h>

#include <string>

#include "util/encoding.h"
#include "util/md4.h"
#include "util/md5.h"

namespace wf {
namespace {

TEST(Md4, Rfc1320Suite) {
    struct Case {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "043f8582f241db351ce627e153e7f0e4"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HexLower(Md4(c.text)), c.digest) << '"' << c.text << '"';
        // The same bytes fed one at a time cross every block boundary.
        CMD4 md4;
        for (char ch : std::string(c.text)) md4.Add(&ch, 1);
        EXPECT_EQ(HexLower(md4.Finish()), c.digest) << "byte by byte: " << c.text;
    }
}

TEST(Md4, FinishIsStableAndBeginRestarts) {
    CMD4 md4;
    md4.Add("abc");
    std::string first = md4.Finish();
    md4.Add("more");
    EXPECT_EQ(md4.Finish(), first);
    md4.Begin();
    md4.Add("a");
    EXPECT_EQ(HexLower(md4.Finish()), "bde52cb31de33e46245e05fbdbd6fb24");
}

TEST(HmacMd5, Rfc2202Vectors) {
    struct Case {
        std::string key;
        std::string data;
        const char* mac;
    } cases[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        // A key longer than the block is hashed first.
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    };
    for (const Case& c : cases) EXPECT_EQ(HexLower(HmacMd5(c.key, c.data)), c.mac) << c.data;
}

}  // namespace
}  // namespace wf
