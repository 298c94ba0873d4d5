// The Windows console's key events read as a tty's bytes: what a view gets for the keys typed, in
// each mode, and what the console shows meanwhile.
#include "ui/term/console_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wf {
namespace {

// Sets the character unit alone, so a case built from it relies on the defaults of ConsoleKey
// being one key press.
ConsoleKey Char(char16_t unit) {
    ConsoleKey k;
    k.unit = unit;
    return k;
}
// Leaves the unit at its default, so KeyBytes has only the virtual key code to go by.
ConsoleKey Special(uint16_t virtualKey) {
    ConsoleKey k;
    k.virtualKey = virtualKey;
    return k;
}

// The variable high carries the first half of a surrogate pair from one KeyBytes call to the next.
// It starts at zero for each list, so a half left over in one case cannot join the next.
std::string BytesOf(const std::vector<ConsoleKey>& keys) {
    char16_t high = 0;
    std::string out;
    for (const ConsoleKey& k : keys) out += KeyBytes(k, high);
    return out;
}

// The pair D83D, DE00 is 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes in UTF-8. A half
// without its partner becomes U+FFFD, and the letter after it is still typed.
TEST(ConsoleKeys, EventsBecomeTheBytesATtyGives) {
    ConsoleKey released = Char(u'a');
    released.down = false;
    ConsoleKey held = Char(u'x');
    held.repeat = 3;
    const struct {
        const char* what;
        std::vector<ConsoleKey> keys;
        std::string bytes;
    } cases[] = {
        {"a letter", {Char(u'p')}, "p"},
        {"a release types nothing", {released}, ""},
        {"Shift alone types nothing", {Special(0x10)}, ""},
        {"a held key repeats", {held}, "xxx"},
        {"beyond ASCII in UTF-8", {Char(u'é'), Char(u'€')}, "\xC3\xA9\xE2\x82\xAC"},
        {"a pair of halves is one character", {Char(0xD83D), Char(0xDE00)}, "\xF0\x9F\x98\x80"},
        {"a lone second half", {Char(0xDE00)}, "\xEF\xBF\xBD"},
        {"a first half without its second", {Char(0xD83D), Char(u'a')}, "\xEF\xBF\xBD" "a"},
        {"arrows", {Special(vk::kUp), Special(vk::kLeft)}, "\033[A\033[D"},
        {"Home and Delete", {Special(vk::kHome), Special(vk::kDelete)}, "\033[H\033[3~"},
        {"F1 and F12", {Special(vk::kF1), Special(vk::kF12)}, "\033OP\033[24~"},
    };
    for (const auto& c : cases) EXPECT_EQ(BytesOf(c.keys), c.bytes) << c.what;
}

struct Typed {
    std::string read;   // what the view reads
    std::string shown;  // what the console shows
};

// Takes every key before popping a byte, so read holds only what is ready after the last one. A
// line without its Enter stays inside d for a later call.
Typed Type(CKeyDiscipline& d, const std::vector<std::string>& keys, bool lines, bool echo) {
    Typed t;
    for (const std::string& k : keys) t.shown += d.Take(k, lines, echo);
    while (d.HasByte()) t.read += static_cast<char>(d.PopByte());
    return t;
}

// Each character is rubbed out on screen by a step back, a space and a step back, so Esc after
// "ab" shows that sequence twice.
TEST(ConsoleKeys, LinesAreEditedEchoedAndGivenWholeOnEnter) {
    const struct {
        const char* what;
        std::vector<std::string> keys;
        bool echo;
        std::string read;
        std::string shown;
    } cases[] = {
        {"a line", {"y", "e", "s", "\r"}, true, "yes\n", "yes\r\n"},
        {"nothing before Enter", {"n", "o"}, true, "", "no"},
        {"Backspace takes one character, all its bytes", {"a", "\xC3\xA9", "\b", "b", "\r"}, true, "ab\n",
         "a\xC3\xA9\b \bb\r\n"},
        {"Backspace on an empty line", {"\b", "k", "\r"}, true, "k\n", "k\r\n"},
        {"Esc clears the line", {"a", "b", "\033", "c", "\r"}, true, "c\n", "ab\b \b\b \bc\r\n"},
        {"an arrow moves nothing", {"a", "\033[D", "\r"}, true, "a\n", "a\r\n"},
        {"a password shows nothing, not even Enter", {"p", "w", "\r"}, false, "pw\n", ""},
        {"an empty line", {"\r"}, true, "\n", "\r\n"},
    };
    for (const auto& c : cases) {
        CKeyDiscipline d;
        const Typed t = Type(d, c.keys, true, c.echo);
        EXPECT_EQ(t.read, c.read) << c.what;
        EXPECT_EQ(t.shown, c.shown) << c.what;
        // Even a bare Enter gives "\n" and must not count as the end of the input.
        EXPECT_FALSE(d.Ended()) << c.what;
    }
}

TEST(ConsoleKeys, SingleKeysComeAtOnceAsATtyGivesThem) {
    CKeyDiscipline d;
    // Typed while a line was asked for, then single keys began: the half line comes as it stands.
    Type(d, {"a"}, true, true);
    // The held "a" comes out ahead of the new keys. Enter still becomes "\n", but Backspace now
    // arrives as the byte 0x7f and the arrow's sequence passes through whole.
    const Typed t = Type(d, {"p", "\r", "\b", "\033[A"}, false, false);
    EXPECT_EQ(t.read, "ap\n\x7f\033[A");
    EXPECT_EQ(t.shown, "");
}

TEST(ConsoleKeys, CtrlZAloneOnALineEndsTheInputAfterWhatCameBefore) {
    CKeyDiscipline d;
    // The "m" and Enter typed after the end are neither read nor shown.
    const Typed t = Type(d, {"o", "k", "\r", "\x1a", "\r", "m", "\r"}, true, true);
    EXPECT_EQ(t.read, "ok\n");
    EXPECT_EQ(t.shown, "ok\r\n^Z\r\n");
    EXPECT_TRUE(d.Ended());

    // Anywhere else it is only a character, and Backspace takes it off the screen whole.
    CKeyDiscipline inLine;
    // Ctrl+Z shows as the two columns "^Z", so one Backspace has to step back, blank and step back
    // over two.
    const Typed u = Type(inLine, {"a", "\x1a", "\b", "\r"}, true, true);
    EXPECT_EQ(u.read, "a\n");
    EXPECT_EQ(u.shown, "a^Z\b\b  \b\b\r\n");
    EXPECT_FALSE(inLine.Ended());
}

}  // namespace
}  // namespace wf
