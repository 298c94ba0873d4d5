#include "util/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace wf {
namespace {

// ---- Case and blanks ----

TEST(TextCase, AsciiOnly) {
    EXPECT_EQ(ToLower("AbC-\xC9z"), "abc-\xC9z");
    EXPECT_EQ(ToUpper("aBc-\xE9Z"), "ABC-\xE9Z");
    EXPECT_TRUE(EqualsNoCase("Content-Length", "content-LENGTH"));
    EXPECT_FALSE(EqualsNoCase("abc", "abcd"));
    EXPECT_LT(CompareNoCase("abc", "ABD"), 0);
    EXPECT_GT(CompareNoCase("abd", "ABC"), 0);
    EXPECT_EQ(CompareNoCase("ABC", "abc"), 0);
    EXPECT_LT(CompareNoCase("ab", "abc"), 0);
    EXPECT_GT(CompareNoCase("b", "ABC"), 0);
    // Bytes above 0x7F compare as unsigned, after every ASCII letter.
    EXPECT_GT(CompareNoCase("\xE9", "z"), 0);
}

TEST(TextCase, StartsEndsFind) {
    EXPECT_TRUE(StartsWithNoCase("HTTP://x", "http://"));
    EXPECT_FALSE(StartsWithNoCase("htt", "http"));
    EXPECT_TRUE(EndsWithNoCase("file.ZIP", ".zip"));
    EXPECT_FALSE(EndsWithNoCase("zip", "a.zip"));
    EXPECT_EQ(FindNoCase("Set-Cookie: A=B", "a=b"), 12u);
    EXPECT_EQ(FindNoCase("abcABC", "abc", 1), 3u);
    EXPECT_EQ(FindNoCase("abc", "abcd"), std::string::npos);
    EXPECT_EQ(FindNoCase("abc", "a", 10), std::string::npos);
    EXPECT_EQ(FindNoCase("abc", "", 1), 1u);
}

TEST(TextTrim, BlanksOnly) {
    EXPECT_EQ(Trim(" \t\r\n a b \r\n"), "a b");
    EXPECT_EQ(Trim(" \t "), "");
    EXPECT_EQ(Trim("\va\v"), "\va\v");
}

// ---- Paths ----

struct PathCase {
    std::string path;
    std::string fileName;
    std::string folder;
    std::string parent;
    std::string extension;
    std::string withoutExtension;
};

class PathHelpersTest : public testing::TestWithParam<PathCase> {};

TEST_P(PathHelpersTest, Pieces) {
    const PathCase& c = GetParam();
    EXPECT_EQ(FileNameOf(c.path), c.fileName);
    EXPECT_EQ(FolderOf(c.path), c.folder);
    EXPECT_EQ(ParentFolderOf(c.path), c.parent);
    EXPECT_EQ(ExtensionOf(c.path), c.extension);
    EXPECT_EQ(ExtensionWithDot(c.path), c.extension.empty() ? "" : "." + c.extension);
    EXPECT_EQ(WithoutExtension(c.path), c.withoutExtension);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PathHelpersTest,
    testing::Values(PathCase{"/home/u/Downloads/setup.exe", "setup.exe", "/home/u/Downloads",
                             "/home/u/Downloads/", "exe", "/home/u/Downloads/setup"},
                    PathCase{"/home/u/", "", "/home/u", "/home/", "", "/home/u/"},
                    PathCase{"C:\\Tote\\a.tar.gz", "a.tar.gz", "C:\\Tote", "C:\\Tote\\", "gz",
                             "C:\\Tote\\a.tar"},
                    PathCase{"/data\\sub/file", "file", "/data\\sub", "/data\\sub/", "", "/data\\sub/file"},
                    // A dot in a folder name is no extension.
                    PathCase{"/a.b/c", "c", "/a.b", "/a.b/", "", "/a.b/c"},
                    PathCase{"name.txt", "name.txt", "", "", "txt", "name"},
                    PathCase{"", "", "", "", "", ""}));

TEST(HostFirstLabel, BeforeFirstDot) {
    EXPECT_EQ(HostFirstLabel("www.example.com"), "www");
    EXPECT_EQ(HostFirstLabel("localhost"), "localhost");
}

struct SafeCase {
    std::string name;
    std::string expected;
};

class SafeFileComponentTest : public testing::TestWithParam<SafeCase> {};

TEST_P(SafeFileComponentTest, OneComponent) {
    EXPECT_EQ(SafeFileComponent(GetParam().name), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SafeFileComponentTest,
    testing::Values(SafeCase{"setup.exe", "setup.exe"}, SafeCase{"a b.zip", "a b.zip"}, SafeCase{"", "_"},
                    SafeCase{".", "_"}, SafeCase{"..", "_"}, SafeCase{" .. ", "_"},
                    SafeCase{"../../etc/passwd", "_.._etc_passwd"}, SafeCase{"..\\..\\x", "_.._x"},
                    SafeCase{"/", "_"}, SafeCase{"a/b", "a_b"}, SafeCase{std::string("a\0b", 3), "a_b"},
                    SafeCase{"a\r\nb\tc\x7F", "a__b_c_"}, SafeCase{"  name.txt. . ", "name.txt"},
                    SafeCase{".bashrc", "bashrc"}, SafeCase{"caf\xC3\xA9.txt", "caf\xC3\xA9.txt"}));

TEST(SafeFileComponent, CallerFallback) {
    EXPECT_EQ(SafeFileComponent("..", "INDEX.HTM"), "INDEX.HTM");
    EXPECT_EQ(SafeFileComponent(" . ", ""), "");
}

TEST(SafeFileComponent, EachSystemsForbiddenNames) {
    const struct {
        const char* name;
        const char* windows;
        const char* posix;
    } kCases[] = {
        {"a<b>c:d\"e|f?g*h.txt", "a-b-c-d-e-f-g-h.txt", "a<b>c:d\"e|f?g*h.txt"},
        {"CON", "_CON", "CON"},
        {"nul.tar.gz", "_nul.tar.gz", "nul.tar.gz"},
        {"Com7.log", "_Com7.log", "Com7.log"},
        {"lpt1 ", "_lpt1", "lpt1"},  // trailing blanks go first, then the name is judged
        {"CONSOLE.txt", "CONSOLE.txt", "CONSOLE.txt"},
        {"report.pdf. ", "report.pdf", "report.pdf"},
        {"*", "-", "*"},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(SafeFileComponent(c.name, "_", PathStyle::kWindows), c.windows) << c.name;
        EXPECT_EQ(SafeFileComponent(c.name, "_", PathStyle::kPosix), c.posix) << c.name;
    }
}

TEST(SafeFileComponent, CapsLengthKeepingExtensionAndUtf8) {
    std::string longName(300, 'a');
    EXPECT_EQ(SafeFileComponent(longName), std::string(255, 'a'));
    EXPECT_EQ(SafeFileComponent(longName + ".zip"), std::string(251, 'a') + ".zip");
    // Two-byte characters: the cut must not leave half of one behind.
    std::string wide;
    for (int i = 0; i < 200; ++i) wide += "\xC3\xA9";
    std::string capped = SafeFileComponent(wide + ".txt");
    EXPECT_LE(capped.size(), 255u);
    EXPECT_EQ(capped.substr(capped.size() - 4), ".txt");
    std::string stem = capped.substr(0, capped.size() - 4);
    EXPECT_EQ(stem.size() % 2, 0u);
    EXPECT_EQ(stem.size(), 250u);
}

// ---- Numbers ----

struct CountCase {
    std::string text;
    int64_t value;
};

class ParseCountTest : public testing::TestWithParam<CountCase> {};

TEST_P(ParseCountTest, Reads) {
    const CountCase& c = GetParam();
    EXPECT_EQ(ParseCount64(c.text), c.value);
    int64_t clamped = std::clamp<int64_t>(c.value, std::numeric_limits<int32_t>::min(),
                                          std::numeric_limits<int32_t>::max());
    EXPECT_EQ(ParseCount(c.text), clamped);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCountTest,
    testing::Values(CountCase{"", 0}, CountCase{"0", 0}, CountCase{"123", 123},
                    CountCase{"1,234,567", 1234567}, CountCase{"-1,000", -1000}, CountCase{"+42", 42},
                    CountCase{"  226 Transfer complete", 226}, CountCase{"12abc34", 12}, CountCase{"abc", 0},
                    CountCase{"-", 0}, CountCase{",,5,", 5}, CountCase{"4,294,967,296", 4294967296LL},
                    CountCase{"-2147483649", -2147483649LL},
                    CountCase{"9223372036854775807", std::numeric_limits<int64_t>::max()},
                    CountCase{"-9223372036854775808", std::numeric_limits<int64_t>::min()}));

TEST(ParseCount, ClampsInsteadOfOverflowing) {
    EXPECT_EQ(ParseCount64("99999999999999999999999"), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(ParseCount64("-99999999999999999999999"), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(ParseCount("99999999999"), std::numeric_limits<int32_t>::max());
}

TEST(NumberTexts, IntegersAndDurations) {
    EXPECT_EQ(Int64Text(0), "0");
    EXPECT_EQ(Int64Text(-12), "-12");
    EXPECT_EQ(Int64Text(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(DurationText(0), "0");
    EXPECT_EQ(DurationText(59), "59");
    EXPECT_EQ(DurationText(60), "1:00");
    EXPECT_EQ(DurationText(125), "2:05");
    EXPECT_EQ(DurationText(7325), "122:05");
}

// ---- Replacing and picking ----

struct ReplaceCase {
    std::string text;
    std::string find;
    std::string replacement;
    std::string expected;
};

class ReplaceAllTest : public testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceAllTest, Replaces) {
    const ReplaceCase& c = GetParam();
    EXPECT_EQ(ReplaceAll(c.text, c.find, c.replacement), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceAllTest,
    testing::Values(ReplaceCase{"a&amp;b&amp;c", "&amp;", "&", "a&b&c"}, ReplaceCase{"aaaa", "aa", "b", "bb"},
                    ReplaceCase{"abc", "", "x", "abc"}, ReplaceCase{"abc", "x", "y", "abc"},
                    // The replacement contains what is replaced: first occurrence only.
                    ReplaceCase{"a-a-a", "a", "aa", "aa-a-a"}, ReplaceCase{"  x  ", "  ", " ", " x "}));

TEST(ReplaceChar, ReplacesOrRemoves) {
    EXPECT_EQ(ReplaceChar("a\\b\\c", '\\', '/'), "a/b/c");
    EXPECT_EQ(ReplaceChar("1,234,567", ',', ','), "1234567");
}

struct AttributeCase {
    std::string tag;
    std::string name;
    std::string expected;
};

class AttributeValueTest : public testing::TestWithParam<AttributeCase> {};

TEST_P(AttributeValueTest, Reads) {
    const AttributeCase& c = GetParam();
    EXPECT_EQ(AttributeValue(c.tag, c.name), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AttributeValueTest,
    testing::Values(AttributeCase{"<a HREF=\"/f.zip\" class=x>", "href", "/f.zip"},
                    AttributeCase{"<a href='/f g.zip'>", "href", "/f g.zip"},
                    AttributeCase{"<a href=/f.zip>", "href", "/f.zip"},
                    AttributeCase{"<a href = /f.zip class=x>", "href", "/f.zip"},
                    AttributeCase{"attachment; filename=a.zip; size=5", "filename", "a.zip"},
                    AttributeCase{"type=file;size=1234;modify=20200102030405; f.txt", "size", "1234"},
                    AttributeCase{"<a href=\"/unterminated", "href", "/unterminated"},
                    // Whole words only: "name" is not found inside "filename".
                    AttributeCase{"attachment; filename=\"a.zip\"; name=\"field\"", "name", "field"},
                    AttributeCase{"<a href>", "href", ""}, AttributeCase{"<a>", "href", ""},
                    AttributeCase{"<a href=>", "href", ""}, AttributeCase{"x=1", "", ""}));

TEST(FillArgs, MarkersTakeTheArgumentsInOrderAndNothingElse) {
    struct Case {
        const char* format;
        std::vector<std::string> args;
        const char* out;
    };
    const std::vector<Case> cases = {
        {"for %s at %s", {"realm", "host"}, "for realm at host"},
        {"for %s at %s", {"", "host"}, "for  at host"},
        {"no marker", {"x"}, "no marker"},
        {"one %s, two %s", {"a"}, "one a, two %s"},           // a marker without an argument stays
        {"%s", {"100%s done"}, "100%s done"},                 // an argument is never filled itself
        {"%d and %s", {"x"}, "%d and x"},                     // nothing else is a directive
    };
    for (const Case& c : cases) {
        std::string out;
        if (c.args.size() == 1) out = FillArgs(c.format, {c.args[0]});
        if (c.args.size() == 2) out = FillArgs(c.format, {c.args[0], c.args[1]});
        EXPECT_EQ(out, c.out) << c.format;
    }
}

TEST(StripQuotes, OnlyMatchingPairs) {
    EXPECT_EQ(StripQuotes("\"a b\""), "a b");
    EXPECT_EQ(StripQuotes("'a'"), "a");
    EXPECT_EQ(StripQuotes("\"a'"), "\"a'");
    EXPECT_EQ(StripQuotes("\""), "\"");
    EXPECT_EQ(StripQuotes("\"\""), "");
    EXPECT_EQ(StripQuotes("a"), "a");
}

TEST(NthField, FieldsFromZero) {
    EXPECT_EQ(NthField("a,b,,d", 0, ','), "a");
    EXPECT_EQ(NthField("a,b,,d", 1, ','), "b");
    EXPECT_EQ(NthField("a,b,,d", 2, ','), "");
    EXPECT_EQ(NthField("a,b,,d", 3, ','), "d");
    EXPECT_EQ(NthField("a,b,,d", 4, ','), "");
    EXPECT_EQ(NthField("a,b", -1, ','), "");
    EXPECT_EQ(NthField("", 0, ','), "");
}

TEST(NthWord, RunsOfSpacesSeparate) {
    const std::string line = "  -rw-r--r--   1 owner  group   1,234 Jan  5 12:00 my file.txt ";
    EXPECT_EQ(NthWord(line, 0), "-rw-r--r--");
    EXPECT_EQ(NthWord(line, 1), "1");
    EXPECT_EQ(NthWord(line, 4), "1,234");
    EXPECT_EQ(NthWord(line, 6), "5");
    EXPECT_EQ(NthWord(line, 8), "my");
    EXPECT_EQ(NthWord(line, 9), "file.txt");
    EXPECT_EQ(NthWord(line, 10), "");
    EXPECT_EQ(NthWord("", 0), "");
}

}  // namespace
}  // namespace wf
